#include "main/entry.h"

#include <chrono>

#include "base/detached_threads.h"

#include "main/arguments.h"
#include "main/dispatch.h"
#include "main/startup.h"
#include "net/http_client.h"
#include "platform/system/allocator.h"

namespace wl {

int run_program(int argc, char** argv) {
  platform::limit_allocator_arenas();
  platform::keep_pages_small();
  init_network_libraries();
  StartupState state = build_startup_state();
  int code = dispatch(Arguments::from_main(argc, argv), state);
  // A meeting's threads end by themselves soon after their handles are gone: they get that moment.
  wait_for_detached_threads(std::chrono::seconds(5));
  return code;
}

}  // namespace wl
