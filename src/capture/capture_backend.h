#pragma once
// One interface over every screen source: the duplication backend with its GPU scaler, the
// screenshot source, the plain root-window copy ("gdi") and one-window capture ("fenster").
// A backend is owned by one thread at a time and may be moved to another; it holds no locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wl {

class GpuDevice;  // platform/gpu: the graphics context a GPU frame lives on

enum class GrabResult : std::uint8_t {
  NewPicture = 0,  // the backend's buffer holds a new picture
  NoChange = 1,    // nothing new within the time-out (or nothing capturable now); the last picture stays valid
  Lost = 2,        // the source failed or is gone; the owner drops the backend and opens a new one
};

// The backend's own pixel buffer: 4 bytes per pixel, rows top-down without padding. Valid until the
// next grab. `bgra` false means the bytes are red, green, blue, alpha.
struct FrameView {
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bgra = true;
  bool empty() const { return bytes.empty(); }
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

struct FramePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const FramePoint&) const = default;
};

// Pointer position in virtual-desktop pixels.
struct CursorState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool visible = false;
  bool operator==(const CursorState&) const = default;
};

// A region of the input as fractions of its width and height.
struct CropRect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 1.0f;
  float h = 1.0f;
};

// An NV12 picture that stays on the graphics device: a luma texture (one channel, width x height)
// and a chroma texture (two channels, width/2 x height/2). The device reference keeps the context
// alive; the textures are rewritten by the third gpu_frame call after the one that returned them.
struct GpuFrame {
  std::shared_ptr<GpuDevice> device;
  std::uint32_t luma_texture = 0;
  std::uint32_t chroma_texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MonitorInfo {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  virtual GrabResult grab(std::uint32_t timeout_ms) = 0;
  virtual FrameView frame() const = 0;
  virtual FrameSize size() const = 0;
  virtual FramePoint origin() const = 0;  // top-left of the area on the virtual desktop
  virtual CursorState cursor() = 0;
  virtual const char* name() const = 0;
  // Only the duplication backend scales on the graphics device; the others answer none / false.
  // gpu_nv12 returns RGB (3 bytes per pixel) when nv12 is false. Slices stay valid until the next call.
  virtual std::optional<std::span<const std::uint8_t>> gpu_nv12(std::uint32_t width, std::uint32_t height, bool nv12) {
    return gpu_scale(width, height, nv12, CropRect{});
  }
  virtual std::optional<std::span<const std::uint8_t>> gpu_scale(std::uint32_t, std::uint32_t, bool, CropRect) {
    return std::nullopt;
  }
  virtual bool has_gpu() const { return false; }
  // Why the GPU operations answer none (the device failure that switched them off); empty otherwise.
  virtual std::string gpu_off_reason() const { return {}; }
  virtual std::optional<GpuFrame> gpu_frame(std::uint32_t, std::uint32_t) { return std::nullopt; }
};

// The first source that opens for the monitor (a position in list_monitors), in the fixed order
// duplication (only when allow_dxgi), screenshot source, gdi; nullptr when none does.
std::unique_ptr<CaptureBackend> open_capture_backend(bool allow_dxgi, std::size_t monitor);

// The monitors in the order that monitor numbers mean everywhere; empty when none can be read.
std::vector<MonitorInfo> list_monitors(bool use_dxgi);

// Primary first, then left to right, then top to bottom; a stable sort keeps equal keys in order.
bool monitor_order(const MonitorInfo& a, const MonitorInfo& b);

// Measures 20 grabs of monitor 0 for the capture self-test.
std::string capture_benchmark(bool allow_dxgi);

}  // namespace wl
