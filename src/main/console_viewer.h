#pragma once
// The command-line viewers: "--connect ID PW [n]" and "--ask ID [n]" connect to a host, print what
// arrives and end the process with 0 (the picture target was reached) or 1.
#include "main/arguments.h"
#include "shared/host_state.h"

namespace wl {

[[noreturn]] void run_console_connect(const SharedHost& shared, const Arguments& args);
[[noreturn]] void run_console_ask(const SharedHost& shared, const Arguments& args);

}  // namespace wl
