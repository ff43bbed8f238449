#pragma once
// Colour conversion between the program's RGB/RGBA pictures and the NV12 layout of the H.264 codecs,
// BT.601 limited range in integer arithmetic. Output buffers belong to the caller and are reused.
#include <cstdint>
#include <span>

#include "base/text.h"

namespace wl {

// NV12 of width x height with both plane strides equal to width: width*height + width*height/2 bytes.
// Input shorter than width*height*3 (or an empty size) leaves the output uniformly 128.
void rgb_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, Bytes& out);

// The same NV12 as rgb_to_nv12 of the picture's RGB, straight from four-byte pixels (BGRA when `bgra`,
// else RGBA; the fourth byte ignored) of exactly width x height, without a whole-picture RGB copy.
void pixels_to_nv12(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, bool bgra,
                    Bytes& out);

// RGBA of width x height from NV12 whose planes have `stride` bytes per row and whose UV plane starts at
// row max(height, plane_height). False (output untouched) when the input does not fit.
bool nv12_to_rgba(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                  std::uint32_t stride, std::uint32_t plane_height, Bytes& out);

// 4:2:0 pictures in separate planes as decoders give them out: U and V either in planes of their own
// (`interleaved` false) or interleaved in one plane (NV12: v = u + 1, `interleaved` true).
// The planes must hold `height` luma rows and ceil(height/2) chroma rows covering the width.
struct PlanarYuv {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::size_t y_stride = 0;
  std::size_t uv_stride = 0;
  bool interleaved = false;
};
void planar_yuv_to_rgba(const PlanarYuv& picture, std::uint32_t width, std::uint32_t height, Bytes& out);

}  // namespace wl
