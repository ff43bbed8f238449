#pragma once
// "--inputtest ID PW": connects as a viewer and plays a fixed script of mouse, keyboard, mode and
// clipboard messages, then waits for the host's clipboard and prints a summary line.
#include <string>

#include "shared/host_state.h"

namespace wl {

// Ends the process: 0 after the summary, 1 when no connection came within 20 s or no clipboard
// text came back from the host.
[[noreturn]] void input_selftest(const SharedHost& shared, const std::string& id, const std::string& password);

}  // namespace wl
