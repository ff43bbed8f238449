/*
 * Paints a 16-bit number as black and white blocks and reads it back from a possibly scaled
 * picture. Both directions share the block size and order, and the reader samples block centres,
 * where scaling and coding blur least.
 */
#include "support/demo/counter_pattern.h"

namespace wl::test {

// Layout: [white guard][16 bits][black guard], each block counter_block wide, at y = 0.
void paint_counter(XPainter& painter, std::uint16_t value) {
  painter.fill({0, 0, counter_block, counter_block}, 0xffffff);
  for (unsigned bit = 0; bit < counter_bits; ++bit) {
    // Highest bit first: the value 5 turns blocks 14 and 16 white, block 0 being the guard.
    bool on = (value >> (counter_bits - 1 - bit)) & 1u;
    painter.fill({static_cast<int>((bit + 1) * counter_block), 0, counter_block, counter_block}, on ? 0xffffff : 0x000000);
  }
  painter.fill({static_cast<int>((counter_bits + 1) * counter_block), 0, counter_block, counter_block}, 0x000000);
}

static int luma_at(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  // Outside the picture gives -1, which fails the white test and the bit test in read_counter.
  if (i + 2 >= rgba.size()) return -1;
  return (rgba[i] * 3 + rgba[i + 1] * 6 + rgba[i + 2]) / 10;
}

std::optional<std::uint16_t> read_counter(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t screen_width) {
  if (width == 0 || height == 0 || screen_width == 0) return std::nullopt;
  double scale = static_cast<double>(width) / screen_width;
  auto centre = [&](unsigned block) {
    // At half scale, block 1 is sampled at x = (32 + 16) * 0.5 = 24.
    return static_cast<std::uint32_t>((block * counter_block + counter_block / 2) * scale);
  };
  std::uint32_t y = static_cast<std::uint32_t>(counter_block / 2 * scale);
  if (y >= height) return std::nullopt;
  if (luma_at(rgba, width, centre(0), y) < 192 || luma_at(rgba, width, centre(counter_bits + 1), y) > 64) {
    return std::nullopt;
  }
  std::uint16_t value = 0;
  for (unsigned bit = 0; bit < counter_bits; ++bit) {
    int luma = luma_at(rgba, width, centre(bit + 1), y);
    if (luma < 0 || (luma > 64 && luma < 192)) return std::nullopt;  // between the two: not settled
    value = static_cast<std::uint16_t>((value << 1) | (luma >= 192 ? 1 : 0));
  }
  return value;
}

}  // namespace wl::test
