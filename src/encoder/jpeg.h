#pragma once
// Baseline JPEG through libjpeg-turbo for the host's pictures and tiles.
#include <cstdint>
#include <optional>
#include <span>

#include "base/text.h"

namespace wl {

// How the two colour components are sampled: at a quarter of the pixels (4:2:0) or at every one (4:4:4).
enum class ChromaSampling { Quarter, Full };

// Baseline JPEG of an RGB picture (exactly width*height*3 bytes) at quality 1..100 (0 counts as 1, more
// than 100 as 100). None when the codec refuses the picture (for example a side above 65,535 pixels).
std::optional<Bytes> encode_full_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height, int quality,
                                      ChromaSampling sampling = ChromaSampling::Quarter);

}  // namespace wl
