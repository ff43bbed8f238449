#pragma once
// The three tray icons, drawn in code: a white centre, a dark ring and the state's colour outside,
// transparent beyond. Defined on a 32 x 32 grid and scaled to the tray's size.
#include <cstdint>
#include <vector>

#include "platform/tray/x_tray.h"

namespace wl::tray {

// The colour of a point at distance `d` (in 32-grid pixels) from the centre: 0xAARRGGBB.
std::uint32_t tray_icon_colour(int icon, double d);

// The icon at size x size pixels.
platform::TrayPicture draw_tray_icon(int icon, int size);

}  // namespace wl::tray
