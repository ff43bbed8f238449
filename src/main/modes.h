#pragma once
// The modes the dispatch hands the process to.
#include "main/arguments.h"
#include "main/dispatch.h"
#include "main/startup.h"

namespace wl {

// Modes before the host block: administration commands and self-tests.
int run_early_mode(Mode mode, const Arguments& args, StartupState& startup);
// The host block: starts the host session task and the background work later modes share.
void run_host_block(const HostBlockPlan& plan, StartupState& startup);
// Modes after the host block: host without window, console viewers, input self-test, window.
int run_late_mode(Mode mode, const Arguments& args, StartupState& startup);

// Prints, flushes and ends the process at once (the console modes end the process directly).
[[noreturn]] void end_process(int exit_code);
// The line for a mode whose part of the program is not in this version.
int report_not_available(Mode mode);

}  // namespace wl
