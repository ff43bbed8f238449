#pragma once
// The fully changing screen of the throughput, video and encoder rows: a wide picture with smooth colour
// waves and fine grain, shown through a window that moves a few pixels per picture, so every pixel
// changes every picture the way a panning video does. The same pictures go to the X screen and to the
// encoders.
#include <cstdint>

#include "base/text.h"

namespace wl::bench {

class MovingTexture {
 public:
  MovingTexture(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t texture_width() const { return width_ + kSpan; }
  // RGB rows of texture_width() x height().
  const Bytes& texture_rgb() const { return texture_; }
  // Left edge of picture k inside the texture.
  std::uint32_t offset(std::uint64_t k) const { return static_cast<std::uint32_t>((k * kStep) % kSpan); }
  // Picture k as RGB of width() x height().
  void picture_rgb(std::uint64_t k, Bytes& out) const;

 private:
  static constexpr std::uint32_t kSpan = 512;
  static constexpr std::uint32_t kStep = 6;
  std::uint32_t width_;
  std::uint32_t height_;
  Bytes texture_;
};

}  // namespace wl::bench
