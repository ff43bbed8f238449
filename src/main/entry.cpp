#include "main/entry.h"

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
  return dispatch(Arguments::from_main(argc, argv), state);
}

}  // namespace wl
