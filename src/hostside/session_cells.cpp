/*
 * Creates the atomics a host session's threads share and signals their end, putting display modes
 * back first.
 */
#include "hostside/session_cells.h"

#include "hostside/display_mode_calls.h"

namespace wl {

SharedSessionCells new_session_cells() { return std::make_shared<HostSessionCells>(); }

std::shared_ptr<std::atomic<bool>> shared_stop_flag(const SharedSessionCells& cells) {
  // Aliasing constructor: the pointer targets one member but shares ownership of the whole record.
  return std::shared_ptr<std::atomic<bool>>(cells, &cells->stop_flag);
}

void stop_session_cells(HostSessionCells& cells) {
  restore_all_display_modes();
  cells.stop_flag.store(true);
}

}  // namespace wl
