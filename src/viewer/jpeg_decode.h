#pragma once
// Decoding of the host's JPEG pictures and tiles.
#include <cstdint>
#include <optional>
#include <span>

#include "base/text.h"

namespace wl {

struct DecodedJpeg {
  Bytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Largest side a received JPEG may have; a larger header is treated as malformed.
inline constexpr std::uint32_t kMaxJpegSide = 16384;

// 4 bytes per pixel (R, G, B, 255) or 3 (R, G, B); none for anything that does not decode.
std::optional<DecodedJpeg> decode_jpeg_rgba(std::span<const std::uint8_t> jpeg);
std::optional<DecodedJpeg> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg);

}  // namespace wl
