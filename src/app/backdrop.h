#pragma once
// The home window's background: the theme's `bg`, and for the glowing presets two soft halos and a
// faint grid, on the toolkit's background layer.
#include "theme/theme.h"

struct ImDrawList;

namespace wl {

// A theme colour at 1.2 %: each premultiplied channel c becomes min(255, trunc(c * 0.012 + 0.5)).
Rgba halo_color(Rgba color);

void draw_backdrop(ImDrawList& draw, float x0, float y0, float x1, float y1, const Theme& theme);
// On the current context's background layer, over the whole display.
void draw_backdrop(const Theme& theme);

}  // namespace wl
