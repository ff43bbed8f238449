#include "main/entry.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/build_settings.h"
#include "main/startup.h"

namespace wl {
namespace {

bool has_option(const std::vector<std::string_view>& args, std::string_view option) {
  for (auto arg : args) {
    if (arg == option) return true;
  }
  return false;
}

int print_version() {
  std::printf("%s %s\n", "Wendloop", build::version);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int run_program(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  StartupState state = build_startup_state();
  if (has_option(args, "--version") || has_option(args, "-V")) return print_version();
  return 0;
}

}  // namespace wl
