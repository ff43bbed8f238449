/*
 * Paints a 16-bit counter on a real X server, reads the pixels back and checks that the same value
 * is decoded at full and at half size. Without a server the test is skipped.
 */
#include <gtest/gtest.h>

#include "support/demo/counter_pattern.h"
#include "support/xserver/x_server.h"

namespace wl::test {

// Swaps blue and red in every four-byte pixel, since the painter returns BGRA and the counter
// reader takes RGBA. The bound i + 3 keeps an incomplete last pixel untouched.
static std::vector<std::uint8_t> bgra_to_rgba(std::vector<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

TEST(CounterPattern, PaintedValuesReadBackAtFullAndHalfSize) {
  std::string why;
  auto server = XServer::start({.width = 1280, .height = 720}, &why);
  if (!server) GTEST_SKIP() << why;
  XPainter painter(server->display());
  ASSERT_TRUE(painter.ok());
  // No bit set, lowest bit, highest bit, a mixed pattern and all bits set.
  for (std::uint16_t value : {0, 1, 0x8000, 0xBEEF, 0xFFFF}) {
    paint_counter(painter, value);
    auto rgba = bgra_to_rgba(painter.read_bgra({0, 0, 1280, 64}));
    EXPECT_EQ(read_counter(rgba, 1280, 64, 1280), value);
    // Every second pixel of every second row: the picture a viewer gets at half size.
    std::vector<std::uint8_t> half;
    for (unsigned y = 0; y < 64; y += 2)
      for (unsigned x = 0; x < 1280; x += 2)
        half.insert(half.end(), rgba.begin() + (y * 1280 + x) * 4, rgba.begin() + (y * 1280 + x) * 4 + 4);
    // The picture is now 640 by 32, but the last argument remains the original width of 1280,
    // which the reader needs to find the blocks at their reduced scale.
    EXPECT_EQ(read_counter(half, 640, 32, 1280), value);
  }
  painter.fill({0, 0, 32, 32}, 0x000000);  // guard block gone: no reading
  auto rgba = bgra_to_rgba(painter.read_bgra({0, 0, 1280, 64}));
  EXPECT_FALSE(read_counter(rgba, 1280, 64, 1280).has_value());
}

}  // namespace wl::test
