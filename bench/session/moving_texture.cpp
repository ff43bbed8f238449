/*
 * Computes one texture 512 pixels wider than the screen, then makes each picture by copying rows
 * from a sliding left edge. The costly sines run only in the constructor, and the same k gives the
 * same picture for every user.
 */
#include "session/moving_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wl::bench {

namespace {

// Converting a double outside the byte's range is undefined, hence the clamp first.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); }

// Cheap per-pixel hash for the grain.
int grain(std::uint32_t x, std::uint32_t y) {
  // The products are meant to wrap around, which unsigned arithmetic defines.
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // The remainder is 0 to 24, so the grain lies between -12 and 12.
  return static_cast<int>((h >> 24) % 25) - 12;
}

}  // namespace

MovingTexture::MovingTexture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
  const std::uint32_t tw = texture_width();
  texture_.resize(static_cast<std::size_t>(tw) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = &texture_[static_cast<std::size_t>(y) * tw * 3];
    for (std::uint32_t x = 0; x < tw; ++x) {
      const double fx = x, fy = y;
      const int g = grain(x, y);
      row[x * 3 + 0] = channel(128 + 70 * std::sin(fx / 41 + fy / 67) + 30 * std::sin(fy / 19) + g);
      row[x * 3 + 1] = channel(128 + 60 * std::sin(fx / 29 - fy / 83) + 40 * std::cos(fx / 13) + g);
      row[x * 3 + 2] = channel(128 + 80 * std::cos((fx + fy) / 57) + g);
    }
  }
}

void MovingTexture::picture_rgb(std::uint64_t k, Bytes& out) const {
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
  out.resize(row_bytes * height_);
  const std::size_t texture_row = static_cast<std::size_t>(texture_width()) * 3;
  // Picture 86 starts at 86 * 6 % 512 = 4 pixels, or byte 12. The edge stays below 512, so the
  // window never runs past the texture's row.
  const std::size_t left = static_cast<std::size_t>(offset(k)) * 3;
  for (std::uint32_t y = 0; y < height_; ++y) {
    std::memcpy(&out[y * row_bytes], &texture_[y * texture_row + left], row_bytes);
  }
}

}  // namespace wl::bench
