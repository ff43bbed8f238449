#include "main/entry.h"

#include "main/arguments.h"
#include "main/dispatch.h"
#include "main/startup.h"

namespace wl {

int run_program(int argc, char** argv) {
  StartupState state = build_startup_state();
  return dispatch(Arguments::from_main(argc, argv), state);
}

}  // namespace wl
