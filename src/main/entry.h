#pragma once
namespace wl {
// The program entry: start-up, then the option dispatch. Returns the process exit code.
int run_program(int argc, char** argv);
}  // namespace wl
