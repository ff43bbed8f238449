#pragma once
// One configured scaler of the duplication backend: scales, crops and converts the desktop texture
// on the graphics device and reads the result back or leaves it there as NV12 for an encoder.
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "capture/capture_backend.h"
#include "platform/gpu/gpu_device.h"

namespace wl {

// The input region a crop selects: none for the whole picture, else at least 2 x 2 pixels inside
// the input. Needs an input of at least 2 x 2 (smaller inputs always use the whole picture).
std::optional<SourceRegion> crop_source_region(std::uint32_t in_width, std::uint32_t in_height, CropRect crop);

class GpuScaler {
 public:
  static Result<std::unique_ptr<GpuScaler>> create(std::shared_ptr<GpuDevice> device, std::uint32_t in_width,
                                                   std::uint32_t in_height, std::uint32_t out_width,
                                                   std::uint32_t out_height, bool nv12);
  bool fits(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width, std::uint32_t out_height) const {
    return in_width == in_width_ && in_height == in_height_ && out_width == out_width_ && out_height == out_height_;
  }
  Status blit(const GpuTexture& desktop, CropRect crop);
  // The output of the last blit in main memory; valid until the next call.
  Result<std::span<const std::uint8_t>> read_back();
  // The next of three NV12 texture pairs, written from the desktop picture.
  Result<GpuFrame> next_frame(const GpuTexture& desktop);

 private:
  GpuScaler() = default;
  std::shared_ptr<GpuDevice> device_;
  std::unique_ptr<GpuVideoProcessor> processor_;
  std::vector<std::uint8_t> readback_;
  struct Nv12Pair {
    std::unique_ptr<GpuTexture> luma, chroma;
  };
  std::vector<Nv12Pair> nv12_textures_;
  std::uint32_t in_width_ = 0, in_height_ = 0, out_width_ = 0, out_height_ = 0;
  std::uint64_t counter_ = 0;
  bool nv12_ = false;
};

}  // namespace wl
