// The duplication backend ("dxgi"): one monitor through MIT-SHM, copying only the regions XDamage
// reports when there are few, the pointer from XFixes, and the desktop as a texture for the GPU
// scaler.
#include <cstring>
#include <memory>

#include "base/env.h"
#include "base/stage_times.h"
#include "capture/backends.h"
#include "capture/gpu_scaler.h"
#include "datafiles/folders.h"
#include "platform/gpu/gpu_device.h"
#include "platform/x11capture/x11_screen.h"
#include "platform/x11capture/x11_shm.h"

namespace wl {
namespace {

constexpr std::size_t max_partial_regions = 48;

struct OutputChoice {
  std::size_t index = 0;
  ScreenRect rect;
  std::string name;
};

Result<OutputChoice> choose_output(std::size_t monitor) {
  auto outputs = list_dxgi_outputs();
  if (!outputs) return outputs.error();
  std::size_t index = std::min(monitor, outputs->size() - 1);
  const DuplicationOutput& o = (*outputs)[index];
  auto side = [](std::int32_t a, std::int32_t b) { return static_cast<std::uint32_t>(std::max(b - a, 2)); };
  return OutputChoice{index, {o.left, o.top, side(o.left, o.right), side(o.top, o.bottom)}, o.name};
}

class DxgiBackend final : public CaptureBackend {
 public:
  static Result<std::unique_ptr<CaptureBackend>> open(std::size_t monitor) {
    auto choice = choose_output(monitor);
    if (!choice) return choice.error();
    auto display = X11Display::open();
    if (!display) return fail("D3D11CreateDevice: " + display.error_text());
    if (!screen_format_is_bgrx(**display)) return fail("DuplicateOutput: Bildformat nicht unterstuetzt");
    auto damage = DamageWatch::open(**display);
    if (!damage) return fail("DuplicateOutput: " + damage.error_text());
    auto shm = ShmScreenReader::open(**display, choice->rect.width, choice->rect.height);
    if (!shm) return fail("DuplicateOutput: " + shm.error_text());
    const ScreenRect& r = choice->rect;
    append_capture_log("dxgi ready [" + std::to_string(choice->index) + "] " + choice->name + " " +
                       std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
                       std::to_string(r.y));
    std::unique_ptr<DxgiBackend> backend(new DxgiBackend(std::move(*display)));
    backend->damage_ = std::move(*damage);
    backend->shm_ = std::move(*shm);
    backend->index_ = choice->index;
    backend->rect_ = r;
    backend->pixels_.assign(static_cast<std::size_t>(r.width) * r.height * 4, 0);
    backend->gpu_allowed_ = !env_is_set("TN_NOGPU");
    return std::unique_ptr<CaptureBackend>(std::move(backend));
  }

  ~DxgiBackend() override {
    // GPU objects first: they need the device; the X objects need the connection.
    slots_ = {};
    gpu_texture_.reset();
    damage_.reset();
    shm_.reset();
  }

  GrabResult grab(std::uint32_t timeout_ms) override {
    if (display_->lost()) return GrabResult::Lost;  // every X call would return at once, empty
    const ScreenRect monitor = rect_;
    auto in_monitor = [&](const ScreenRect& r) { return intersect(r, monitor).width > 0; };
    ScreenChanges changes = picture_valid_ ? damage_->wait(std::chrono::milliseconds(timeout_ms), in_monitor)
                                           : damage_->take();
    if (changes.layout_changed) return rebuild("AcquireNextFrame: Bildschirmaufbau geaendert");
    update_cursor();
    std::vector<ScreenRect> regions;
    for (const auto& r : changes.rects) {
      ScreenRect part = intersect(r, monitor);
      if (part.width > 0) regions.push_back(part);
    }
    if (display_->lost()) return GrabResult::Lost;
    if (picture_valid_ && regions.empty()) return GrabResult::NoChange;
    StageTimer timer(Stage::grab);  // the copy of a changed picture, not the wait for a change
    bool partial = picture_valid_ && regions.size() <= max_partial_regions;
    if (!partial) regions = {monitor};
    bool gpu_only = gpu_allowed_ && (slots_[0] || slots_[1]);
    for (const auto& region : regions) {
      auto rows = shm_->read(region);
      if (!rows) return rebuild("AcquireNextFrame: " + rows.error_text());
      if (gpu_allowed_ && gpu_texture_) upload_to_texture(region, *rows);
      if (!gpu_only || !gpu_allowed_) copy_to_pixels(region, *rows);
    }
    // The GPU path may have been switched off during this grab: then the CPU picture must be whole.
    if (gpu_only && !gpu_allowed_) return refill_after_gpu_failure();
    picture_valid_ = true;
    return GrabResult::NewPicture;
  }

  FrameView frame() const override { return {pixels_, rect_.width, rect_.height, true}; }
  FrameSize size() const override { return {rect_.width, rect_.height}; }
  FramePoint origin() const override { return {rect_.x, rect_.y}; }
  CursorState cursor() override { return cursor_; }
  const char* name() const override { return "dxgi"; }

  std::optional<std::span<const std::uint8_t>> gpu_scale(std::uint32_t width, std::uint32_t height, bool nv12,
                                                         CropRect crop) override {
    GpuScaler* scaler = scaler_for(width, height, nv12);
    if (!scaler) return std::nullopt;
    auto status = scaler->blit(*gpu_texture_, crop);
    if (status) {
      if (auto bytes = scaler->read_back()) return *bytes;
      else status = bytes.error();
    }
    switch_gpu_off("gpu scale fehlgeschlagen: " + status.error_text());
    return std::nullopt;
  }

  bool has_gpu() const override { return gpu_allowed_ && (slots_[0] || slots_[1]); }
  std::string gpu_off_reason() const override { return gpu_off_reason_; }

  std::optional<GpuFrame> gpu_frame(std::uint32_t width, std::uint32_t height) override {
    GpuScaler* scaler = scaler_for(width, height, true);
    if (!scaler) return std::nullopt;
    auto frame = scaler->next_frame(*gpu_texture_);
    if (frame) return *frame;
    switch_gpu_off("gpu frame fehlgeschlagen: " + frame.error_text());
    return std::nullopt;
  }

 private:
  // The scaler of the slot for this output, made anew when the sizes differ; none when the GPU path
  // is off or the scaler cannot be made (which switches it off).
  GpuScaler* scaler_for(std::uint32_t width, std::uint32_t height, bool nv12) {
    if (!gpu_allowed_ || !ensure_desktop_texture()) return nullptr;
    auto& slot = slots_[nv12 ? 1 : 0];
    if (slot && slot->fits(rect_.width, rect_.height, width, height)) return slot.get();
    slot.reset();
    auto scaler = GpuScaler::create(device_, rect_.width, rect_.height, width, height, nv12);
    if (!scaler) {
      switch_gpu_off("gpu scaler aus: " + scaler.error_text());
      return nullptr;
    }
    slot = std::move(*scaler);
    return slot.get();
  }

  explicit DxgiBackend(std::unique_ptr<X11Display> display) : display_(std::move(display)), pointer_(*display_) {}

  void update_cursor() {
    PointerState p = pointer_.read();
    cursor_ = {p.x, p.y, p.visible};
  }

  void copy_to_pixels(const ScreenRect& region, const std::uint8_t* rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(region.width) * 4;
    const std::size_t stride = static_cast<std::size_t>(rect_.width) * 4;
    std::uint8_t* target = pixels_.data() + static_cast<std::size_t>(region.y - rect_.y) * stride +
                           static_cast<std::size_t>(region.x - rect_.x) * 4;
    for (std::uint32_t y = 0; y < region.height; ++y) std::memcpy(target + y * stride, rows + y * row_bytes, row_bytes);
  }

  void upload_to_texture(const ScreenRect& region, const std::uint8_t* rows) {
    auto status = gpu_texture_->upload(region.x - rect_.x, region.y - rect_.y, region.width, region.height, rows);
    if (!status) switch_gpu_off("gpu scale fehlgeschlagen: " + status.error_text());
  }

  // The texture is made on first use, from the CPU picture that is whole at that moment (no scaler
  // slot was filled before, so grab kept it current); from then on every grab refreshes it.
  bool ensure_desktop_texture() {
    if (gpu_texture_ && gpu_texture_->width() == rect_.width && gpu_texture_->height() == rect_.height) return true;
    if (!picture_valid_) return false;
    if (!device_) {
      auto device = GpuDevice::open();
      if (!device) {
        switch_gpu_off("gpu scaler aus: " + device.error_text());
        return false;
      }
      device_ = std::move(*device);
    }
    gpu_texture_.reset();
    auto texture = GpuTexture::create(device_, rect_.width, rect_.height, TextureFormat::Rgba8);
    if (!texture) return false;  // stays without texture; the GPU operations answer none
    if (auto status = (*texture)->upload(0, 0, rect_.width, rect_.height, pixels_.data()); !status) {
      switch_gpu_off("gpu scaler aus: " + status.error_text());
      return false;
    }
    gpu_texture_ = std::move(*texture);
    return true;
  }

  // While a scaler slot was filled, grab refreshed only the texture: the CPU picture is stale from
  // then on, so switching the GPU path off must force the next copy to be whole.
  void switch_gpu_off(const std::string& line) {
    append_capture_log(line);
    gpu_off_reason_ = line;
    gpu_allowed_ = false;
    slots_ = {};
    gpu_texture_.reset();
    picture_valid_ = false;
  }

  GrabResult refill_after_gpu_failure() {
    auto rows = shm_->read(rect_);
    if (!rows) return rebuild("AcquireNextFrame: " + rows.error_text());
    copy_to_pixels(rect_, *rows);
    picture_valid_ = true;
    return GrabResult::NewPicture;
  }

  GrabResult rebuild(const std::string& line) {
    append_capture_log(line);
    auto choice = choose_output(index_);
    if (!choice) return GrabResult::Lost;
    if (choice->rect.width != rect_.width || choice->rect.height != rect_.height) {
      auto shm = ShmScreenReader::open(*display_, choice->rect.width, choice->rect.height);
      if (!shm) return GrabResult::Lost;
      shm_ = std::move(*shm);
      slots_ = {};  // sized for the old picture
      gpu_texture_.reset();
      pixels_.assign(static_cast<std::size_t>(choice->rect.width) * choice->rect.height * 4, 0);
    }
    rect_ = choice->rect;
    picture_valid_ = false;
    return GrabResult::NoChange;
  }

  std::unique_ptr<X11Display> display_;
  PointerWatch pointer_;
  std::unique_ptr<DamageWatch> damage_;
  std::unique_ptr<ShmScreenReader> shm_;
  std::vector<std::uint8_t> pixels_;
  std::array<std::unique_ptr<GpuScaler>, 2> slots_;  // RGB, NV12
  std::shared_ptr<GpuDevice> device_;
  std::unique_ptr<GpuTexture> gpu_texture_;
  std::size_t index_ = 0;
  ScreenRect rect_;
  CursorState cursor_;
  bool picture_valid_ = false;
  bool gpu_allowed_ = true;
  std::string gpu_off_reason_;
};

}  // namespace

Result<std::unique_ptr<CaptureBackend>> open_dxgi_backend(std::size_t monitor) { return DxgiBackend::open(monitor); }

}  // namespace wl
