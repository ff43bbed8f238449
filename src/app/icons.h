#pragma once
// The built-in line icons every window draws: white SVG drawings on a 24-unit box, tinted at draw time.
#include <span>
#include <string_view>

#include "theme/theme.h"

namespace wl {

struct IconEntry {
  std::string_view name;
  std::string_view svg;
};

// All 58 icons in table order.
std::span<const IconEntry> icon_table();

// The entry of that exact name; an unknown name gives `home`.
const IconEntry& find_icon(std::string_view name);

// The icon as an image widget of size x size points, the white drawing multiplied by the tint. Each
// drawing is rasterised once per pixel size by the GUI layer's SVG cache. Without a GL context
// (headless frames) it only takes its place.
void icon(std::string_view name, float size, Rgba tint);

// The same drawing painted into the current window at a screen position, without taking layout space.
void paint_icon(std::string_view name, float x, float y, float size, Rgba tint);

}  // namespace wl
