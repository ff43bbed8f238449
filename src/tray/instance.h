#pragma once
// The pieces of the instance control that tests reach into.
#include <string>

#include "base/result.h"
#include "platform/tray/instance_lock.h"
#include "shared/host_state.h"

namespace wl::tray {

// USERNAME when it is set, valid text and fit for a file name; else "user".
std::string instance_user();
// "Tarnovelle-gui-{user}.lock" or "Tarnovelle-agent-{user}.lock".
std::string instance_lock_file_name(bool agent);
// The lock in the runtime folder, else in the fallback folder; an error when neither takes it.
Result<platform::Claim> claim_instance_lock(bool agent);
// True when some process holds the window role's lock; takes nothing.
bool gui_instance_running();
// One round of the agent's watch.
void watch_gui_instance_once(const SharedHost& shared);

}  // namespace wl::tray
