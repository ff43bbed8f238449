#pragma once
// Hosts without a window: the console's headless host and the window's fallback.
#include "shared/host_state.h"

namespace wl {

// Prints the relay address and password, then every 2 s "ID {} | {} | {}" once an ID exists.
[[noreturn]] void run_headless_host(const SharedHost& shared);
// Keeps the process alive as a host: every 5 s a changed "ohne Fenster: ID {} | {}" line.
[[noreturn]] void run_as_host_without_ui(const SharedHost& shared);

}  // namespace wl
