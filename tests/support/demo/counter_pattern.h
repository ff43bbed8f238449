#pragma once
// A number painted as 16 black/white blocks (most significant first) along the top left of the
// screen, big enough to survive lossy video coding, and read back from a decoded RGBA picture.
#include <cstdint>
#include <optional>
#include <span>

#include "support/xserver/x_painter.h"

namespace wl::test {

inline constexpr unsigned counter_block = 32;  // pixels per block side
inline constexpr unsigned counter_bits = 16;

void paint_counter(XPainter& painter, std::uint16_t value);
// Reads the value from an RGBA picture of the screen scaled to width x height; none when the
// guard blocks (white left, black right of the bits) are not where they belong.
std::optional<std::uint16_t> read_counter(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t screen_width);

}  // namespace wl::test
