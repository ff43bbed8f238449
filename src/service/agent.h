#pragma once
// The agent's own pieces when the system service starts it as the machine's host: it publishes its
// ID and session password in state.json for the windows of the signed-in users.
#include <cstdint>
#include <optional>
#include <string>

#include "shared/host_state.h"

namespace wl {

// One pass of the state thread: writes state.json when the host has an ID and the ID or password
// changed, or in seconds 0 to 2 of a minute. Returns the new signature ("" while there is no ID).
std::string publish_agent_state_once(SharedHostState& shared, const std::string& last_signature, std::uint64_t now_s);
// Starts the detached thread that runs publish_agent_state_once every 3 seconds.
void spawn_agent_state_thread(SharedHost shared);
// "Sitzung {}, Station {}, Desktop {}, Eingabe-Desktop {}" for this process.
std::string session_info_text();
// The desktop watcher: X11 has no separate input desktops, so there is nothing to follow and the
// watcher ends at once.
void spawn_desktop_watcher();

}  // namespace wl
