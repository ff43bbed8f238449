/*
 * Scales the desktop texture on the graphics device, by two routes that share the one processor
 * made in create for fixed input and output sizes. On the first, blit turns a fractional crop into
 * whole pixels and read_back then fetches that output into readback_, so blit has to come first.
 * On the second, next_frame writes the whole picture into one of three texture pairs and hands out
 * their ids without a copy to main memory.
 */
#include "capture/gpu_scaler.h"

#include <algorithm>
#include <cmath>

#include "datafiles/folders.h"

namespace wl {
namespace {

// NaN is tested first because std::clamp would hand it back unchanged, every comparison with it
// being false.
float unit_fraction(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

// The negated test sends NaN to low as well. Both bounds are checked before the cast, since
// converting a float outside the integer's range is undefined.
std::uint32_t clamp_truncated(float value, std::uint32_t low, std::uint32_t high) {
  float t = std::trunc(value);
  if (!(t >= static_cast<float>(low))) return low;
  if (t >= static_cast<float>(high)) return high;
  return static_cast<std::uint32_t>(t);
}

}  // namespace

// For 1920x1080 and a crop of x, y = 0.5 and w, h = 0.25 this gives left 960, top 540, right 1440,
// bottom 810.
std::optional<SourceRegion> crop_source_region(std::uint32_t in_width, std::uint32_t in_height, CropRect crop) {
  if (crop.x <= 0.001f && crop.y <= 0.001f && crop.w >= 0.999f && crop.h >= 0.999f) return std::nullopt;
  if (in_width < 2 || in_height < 2) return std::nullopt;
  float x = unit_fraction(crop.x), y = unit_fraction(crop.y), w = unit_fraction(crop.w), h = unit_fraction(crop.h);
  float fw = static_cast<float>(in_width), fh = static_cast<float>(in_height);
  SourceRegion r;
  // Left and top stop 2 short of the edge, so left + 2 never exceeds in_width and the ranges below
  // stay in order. With x = 1.0 on 1920, left is 1918 and right 1920.
  r.left = clamp_truncated(x * fw, 0, in_width - 2);
  r.top = clamp_truncated(y * fh, 0, in_height - 2);
  r.right = clamp_truncated(static_cast<float>(r.left) + w * fw, r.left + 2, in_width);
  r.bottom = clamp_truncated(static_cast<float>(r.top) + h * fh, r.top + 2, in_height);
  return r;
}

Result<std::unique_ptr<GpuScaler>> GpuScaler::create(std::shared_ptr<GpuDevice> device, std::uint32_t in_width,
                                                     std::uint32_t in_height, std::uint32_t out_width,
                                                     std::uint32_t out_height, bool nv12) {
  auto processor = GpuVideoProcessor::create(device, in_width, in_height, out_width, out_height, nv12);
  if (!processor) return processor.error();
  std::unique_ptr<GpuScaler> scaler(new GpuScaler());
  scaler->device_ = std::move(device);
  scaler->processor_ = std::move(*processor);
  scaler->in_width_ = in_width;
  scaler->in_height_ = in_height;
  scaler->out_width_ = out_width;
  scaler->out_height_ = out_height;
  scaler->nv12_ = nv12;
  // Widened before multiplying to avoid 32-bit overflow. NV12 takes 1.5 bytes per pixel and RGB 3,
  // so 1920x1080 reserves 3110400 or 6220800 bytes.
  std::size_t pixels = static_cast<std::size_t>(out_width) * out_height;
  scaler->readback_.reserve(nv12 ? pixels * 3 / 2 : pixels * 3);
  append_capture_log("gpu scaler " + std::to_string(in_width) + "x" + std::to_string(in_height) + " -> " +
                     std::to_string(out_width) + "x" + std::to_string(out_height) + (nv12 ? " (NV12)" : " (RGB)"));
  return scaler;
}

Status GpuScaler::blit(const GpuTexture& desktop, CropRect crop) {
  return processor_->blit(desktop, crop_source_region(in_width_, in_height_, crop));
}

Result<std::span<const std::uint8_t>> GpuScaler::read_back() {
  if (auto status = processor_->read_back(readback_); !status) return status.error();
  return std::span<const std::uint8_t>(readback_);
}

Result<GpuFrame> GpuScaler::next_frame(const GpuTexture& desktop) {
  if (nv12_textures_.empty()) {
    for (int i = 0; i < 3; ++i) {
      auto luma = GpuTexture::create(device_, out_width_, out_height_, TextureFormat::R8);
      if (!luma) return luma.error();
      // Chroma has half the resolution, rounded up so that an odd edge keeps its last column or
      // row: 1921 becomes 961.
      auto chroma = GpuTexture::create(device_, (out_width_ + 1) / 2, (out_height_ + 1) / 2, TextureFormat::Rg8);
      if (!chroma) return chroma.error();
      nv12_textures_.push_back({std::move(*luma), std::move(*chroma)});
    }
  }
  // The pairs are used in turn, so the textures of a returned frame are written again three calls
  // later.
  Nv12Pair& pair = nv12_textures_[counter_++ % 3];
  if (auto status = processor_->blit_to(desktop, std::nullopt, *pair.luma, *pair.chroma); !status) {
    return status.error();
  }
  // The ids do not own the textures: these belong to this scaler and go with it, whereas the
  // device is shared with the frame.
  return GpuFrame{device_, pair.luma->id(), pair.chroma->id(), out_width_, out_height_};
}

}  // namespace wl
