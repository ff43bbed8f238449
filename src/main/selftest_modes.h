#pragma once
// The diagnostic self-tests of the command line: run one routine, write its report file in the
// data folder (failures ignored), print it, and end with 1 when the report says FAIL.
#include <optional>
#include <string>
#include <string_view>

#include "main/arguments.h"
#include "main/dispatch.h"

namespace wl {

// True when a line of the report begins with "FAIL".
bool report_says_fail(std::string_view report);

// Runs a self-test mode of the dispatch; none when this build has no routine for it.
std::optional<int> run_selftest_mode(Mode mode, const Arguments& args);

}  // namespace wl
