#pragma once
// The window icon's PNG bytes, embedded at build time from window_icon.png.
#include <cstdint>
#include <span>

namespace wl {

std::span<const std::uint8_t> window_icon_png();

}  // namespace wl
