/*
 * Puts primary monitors first (false sorts before true), then orders by x and y.
 */
#include "capture/capture_backend.h"

#include <tuple>

namespace wl {

bool monitor_order(const MonitorInfo& a, const MonitorInfo& b) {
  return std::make_tuple(!a.primary, a.x, a.y) < std::make_tuple(!b.primary, b.x, b.y);
}

}  // namespace wl
