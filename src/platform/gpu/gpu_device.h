#pragma once
// A graphics device for scaling and colour conversion: an EGL context with OpenGL ES 3 that needs no
// window (surfaceless, else a 1x1 pbuffer). It runs on the GPU; a software rasteriser does not count
// as one (it costs several cores per 1080p stream where the CPU path costs a few milliseconds), so
// open() fails there unless TN_SOFTWARE_GPU=1 lets the GPU path's own tests run on it. The context
// may be used from any thread, one at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wl {

// True for Mesa's software rasterisers, named by the GL renderer string or flagged by the EGL
// device's extension list (either may be empty).
bool is_software_renderer(std::string_view gl_renderer, std::string_view device_extensions);

class GpuDevice {
 public:
  static Result<std::shared_ptr<GpuDevice>> open();
  ~GpuDevice();
  GpuDevice(const GpuDevice&) = delete;
  GpuDevice& operator=(const GpuDevice&) = delete;

  const std::string& renderer() const { return renderer_; }

  // Makes the context current on this thread while alive; nests on one thread.
  class Current {
   public:
    explicit Current(GpuDevice& device);
    ~Current();
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
    bool ok() const { return ok_; }

   private:
    GpuDevice& device_;
    bool ok_ = false;
  };

 private:
  GpuDevice() = default;
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  std::string renderer_;
  std::recursive_mutex mutex_;
  int depth_ = 0;
};

enum class TextureFormat { Rgba8, R8, Rg8 };

// One 2D texture of the device; rows are uploaded top row first.
class GpuTexture {
 public:
  static Result<std::unique_ptr<GpuTexture>> create(std::shared_ptr<GpuDevice> device, std::uint32_t width,
                                                    std::uint32_t height, TextureFormat format);
  ~GpuTexture();
  GpuTexture(const GpuTexture&) = delete;
  GpuTexture& operator=(const GpuTexture&) = delete;

  // Writes a region from packed rows (width x bytes per pixel).
  Status upload(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, const std::uint8_t* rows);
  std::uint32_t id() const { return id_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  TextureFormat format() const { return format_; }
  GpuDevice& device() const { return *device_; }

 private:
  GpuTexture() = default;
  std::shared_ptr<GpuDevice> device_;
  std::uint32_t id_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  TextureFormat format_ = TextureFormat::Rgba8;
};

// Part of the input in pixels: left <= x < right, top <= y < bottom.
struct SourceRegion {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const SourceRegion&) const = default;
};

// Scales (and crops) a BGRA input texture to a fixed output size on the device, delivering RGB or
// BT.601 studio-range NV12 (a luma and a half-size chroma texture).
class GpuVideoProcessor {
 public:
  static Result<std::unique_ptr<GpuVideoProcessor>> create(std::shared_ptr<GpuDevice> device, std::uint32_t in_width,
                                                           std::uint32_t in_height, std::uint32_t out_width,
                                                           std::uint32_t out_height, bool nv12);
  ~GpuVideoProcessor();

  // Renders the region (the whole input when none) into the own output.
  Status blit(const GpuTexture& input, std::optional<SourceRegion> region);
  // Renders NV12 into other textures of the output size (luma R8, chroma Rg8 of half size).
  Status blit_to(const GpuTexture& input, std::optional<SourceRegion> region, GpuTexture& luma, GpuTexture& chroma);
  // The own output as packed RGB (3 bytes per pixel) or NV12 (luma rows, then height / 2 chroma
  // rows of width bytes). out is resized to that size.
  Status read_back(std::vector<std::uint8_t>& out);

 private:
  GpuVideoProcessor() = default;
  Status render(const GpuTexture& input, std::optional<SourceRegion> region, GpuTexture& first, GpuTexture* second);
  std::shared_ptr<GpuDevice> device_;
  std::uint32_t in_width_ = 0, in_height_ = 0, out_width_ = 0, out_height_ = 0;
  bool nv12_ = false;
  std::uint32_t framebuffer_ = 0;
  std::uint32_t program_main_ = 0;    // RGB or luma
  std::uint32_t program_chroma_ = 0;  // NV12 only
  std::uint32_t vertex_array_ = 0;
  std::unique_ptr<GpuTexture> output_;
  std::unique_ptr<GpuTexture> output_chroma_;
};

}  // namespace wl
