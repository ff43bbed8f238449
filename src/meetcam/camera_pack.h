#pragma once
// Turns an RGB picture (a camera frame or the drawn avatar) into the NV12 picture of the size being sent:
// centre-cropped to the target's aspect ratio, then scaled by averaging boxes, in integer arithmetic.
#include <cstdint>
#include <span>

#include "base/text.h"

namespace wl {

// False (output untouched) for a target below 2 x 2 or a picture shorter than width x height x 3 bytes.
// Byte order is kept: whatever the first byte of a source pixel is, it is averaged into the first byte.
bool pack_camera_frame(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                       std::uint32_t target_width, std::uint32_t target_height, Bytes& out);

}  // namespace wl
