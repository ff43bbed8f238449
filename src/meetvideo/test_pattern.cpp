/*
 * Draws RGB frames of moving colour bars with a white square on top, computed from the size and
 * frame number alone. The bars are worked out for the first row and copied to the others, then the
 * square is painted over them. The frame number advances even when the picture is empty.
 */
#include "meetvideo/test_pattern.h"

#include <algorithm>
#include <cstring>

namespace wl {

namespace {

constexpr std::uint8_t kBars[6][3] = {{220, 40, 40}, {220, 200, 40},  {40, 200, 80},
                                      {40, 160, 220}, {140, 60, 200}, {230, 230, 230}};
constexpr std::uint32_t kBarStep = 4;
constexpr std::uint32_t kSquareStep = 7;
constexpr std::uint32_t kSmallestSquare = 4;

void draw_square(Bytes& rgb, std::uint32_t w, std::uint32_t h, std::uint32_t f) {
  const std::uint32_t side = std::max(std::min(w, h) / 6, kSmallestSquare);
  // Wraps before the square would leave the picture: with w 640 and side 60, f 82 gives 574 and f
  // 83 gives 581 % 580 = 1. The product is 64-bit so that a large f cannot overflow it.
  const std::uint32_t left = w > side ? static_cast<std::uint32_t>((std::uint64_t{kSquareStep} * f) % (w - side)) : 0;
  const std::uint32_t top = h < side ? 0 : (h - side) / 2;
  const std::uint32_t right = std::min(w, left + side);
  const std::uint32_t bottom = std::min(h, top + side);
  for (std::uint32_t y = top; y < bottom; ++y) {
    std::memset(&rgb[(std::size_t{y} * w + left) * 3], 255, std::size_t{right - left} * 3);
  }
}

}  // namespace

const std::uint8_t* test_pattern_bar_colour(unsigned index) { return kBars[index % 6]; }

Bytes next_test_pattern(TestPattern& pattern) {
  const std::uint32_t w = pattern.width;
  const std::uint32_t h = pattern.height;
  const std::uint32_t f = pattern.frame;
  Bytes rgb(std::size_t{w} * h * 3);
  if (w > 0 && h > 0) {
    const std::uint32_t shift = kBarStep * f;  // wraps in 32 bits
    for (std::uint32_t x = 0; x < w; ++x) {
      std::memcpy(&rgb[std::size_t{x} * 3], kBars[((shift + x) / kTestPatternBarWidth) % 6], 3);
    }
    for (std::uint32_t y = 1; y < h; ++y) {
      std::memcpy(&rgb[std::size_t{y} * w * 3], rgb.data(), std::size_t{w} * 3);
    }
    draw_square(rgb, w, h, f);
  }
  pattern.frame = f + 1;
  return rgb;
}

}  // namespace wl
