#pragma once
// The process-wide tray flags that only the tray itself changes.
#include "tray/tray.h"

namespace wl::tray {

// Sets `tray_running`; true when it was set already.
bool mark_tray_running();
void clear_tray_running();

}  // namespace wl::tray
