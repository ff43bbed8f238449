#pragma once
// The command-line viewers: --connect ID [PW] [target] and --ask ID [target]. They run one viewer session
// on the process runtime, report what arrives and end the process with 0 (target reached) or 1.
#include "main/arguments.h"
#include "shared/host_state.h"

namespace wl {

[[noreturn]] void run_connect_viewer(const Arguments& args, const SharedHost& shared);
[[noreturn]] void run_ask_viewer(const Arguments& args, const SharedHost& shared);

}  // namespace wl
