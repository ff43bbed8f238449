#pragma once
// A connection to an X display that survives the server going away: instead of ending the process (what
// Xlib does by default), the connection is marked lost and every later call on it returns at once.
#include <atomic>
#include <string>

typedef struct _XDisplay Display;

namespace wl {

// Opens the display named by `name` (DISPLAY when empty); nullptr when it cannot be reached. `lost` is
// set when the connection breaks and must outlive the connection.
Display* open_x_connection(const std::string& name, std::atomic<bool>& lost);

}  // namespace wl
