#include "main/entry.h"

#include <cstdio>
#include <string_view>

#include "base/build_settings.h"

namespace wl {

int run_program(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::printf("Wendloop %s\n", build::version);
      return 0;
    }
  }
  return 0;
}

}  // namespace wl
