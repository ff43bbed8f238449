/*
 * Computes the tray icon pixel by pixel, letting each pixel's distance from the middle of the 32
 * grid pick its colour.
 */
#include "tray/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace wl::tray {
namespace {

constexpr double grid = 32.0;
constexpr std::uint32_t state_colours[3] = {0xff8b95ab, 0xff38bdf8, 0xff22c55e};
constexpr std::uint32_t centre_white = 0xffffffff;
constexpr std::uint32_t ring = 0xff0b111d;

}  // namespace

// The limits are tested so that a border value belongs to the inner ring: for icon 1, d = 8.5 is
// still the dark ring and d = 9 gives 0xff38bdf8. An icon number outside 0 to 2 takes the nearest
// state.
std::uint32_t tray_icon_colour(int icon, double d) {
  if (d > 15) return 0;
  if (d <= 5) return centre_white;
  if (d <= 8.5) return ring;
  return state_colours[std::clamp(icon, 0, 2)];
}

platform::TrayPicture draw_tray_icon(int icon, int size) {
  platform::TrayPicture picture;
  // At least 1, which also keeps the division below valid.
  picture.size = std::max(size, 1);
  picture.argb.resize(static_cast<std::size_t>(picture.size) * picture.size);
  const double scale = grid / picture.size;
  for (int y = 0; y < picture.size; ++y)
    for (int x = 0; x < picture.size; ++x) {
      // The pixel's centre on the 32 grid; at size 32 this is (x - 15.5, y - 15.5).
      double gx = (x + 0.5) * scale - grid / 2, gy = (y + 0.5) * scale - grid / 2;
      picture.argb[static_cast<std::size_t>(y) * picture.size + x] = tray_icon_colour(icon, std::hypot(gx, gy));
    }
  return picture;
}

}  // namespace wl::tray
