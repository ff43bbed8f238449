/*
 * Lets the capture thread run without a real screen. fake_sources opens FakeBackends that all work
 * on one FakeScreen; a grab takes the next scheduled result and, for a new picture, paints pixels
 * that depend only on the size, the content kind and the running picture number. Tests change the
 * FakeScreen while the capture thread reads it, so once the threads run its plain fields belong
 * under its mutex.
 */
#pragma once
// A capture backend for tests: deterministic BGRA pictures and a schedule of grab results, shared by
// every backend the fake sources open, so a rebuilt backend goes on where the old one stopped.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_backend.h"
#include "hostside/capture_thread.h"

namespace wl::test {

// With Static the pixels stay the same from picture to picture, yet a grab can still report a new
// picture.
enum class Content { Moving, SmallChange, Static };

struct FakeScreen {
  std::mutex mutex;
  std::uint32_t width = 640;
  std::uint32_t height = 360;
  std::deque<GrabResult> schedule;  // taken one per grab; afterwards `then`
  GrabResult then = GrabResult::NewPicture;
  Content content = Content::Moving;
  bool offer_gpu_frame = false;
  // Minus one matches no monitor index, so by default none is refused.
  int unopenable_monitor = -1;
  bool open_fails = false;
  CursorState cursor{100, 50, true};
  std::vector<std::pair<bool, std::size_t>> opens;  // (allow_dxgi, monitor) of every open
  // Atomic because gpu_frame counts without taking the mutex.
  std::atomic<int> gpu_frame_calls{0};
  // New pictures painted so far, over all backends; the value before the increment is the number
  // that render gets.
  std::uint32_t pictures = 0;
};

class FakeBackend : public CaptureBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}

  // Ignores the time-out and answers at once. For a result other than NewPicture the pixels of the
  // last picture stay.
  GrabResult grab(std::uint32_t) override {
    std::lock_guard guard(screen_->mutex);
    GrabResult result = screen_->then;
    if (!screen_->schedule.empty()) {
      result = screen_->schedule.front();
      screen_->schedule.pop_front();
    }
    if (result == GrabResult::NewPicture) render(screen_->pictures++);
    return result;
  }
  // Carries the size of the painted picture, while size() reports the screen as it is now. The two
  // differ between a size change and the next new picture.
  FrameView frame() const override { return FrameView{pixels_, width_, height_, true}; }
  FrameSize size() const override {
    std::lock_guard guard(screen_->mutex);
    return {screen_->width, screen_->height};
  }
  FramePoint origin() const override { return {0, 0}; }
  CursorState cursor() override {
    std::lock_guard guard(screen_->mutex);
    return screen_->cursor;
  }
  const char* name() const override { return "fake"; }
  std::optional<GpuFrame> gpu_frame(std::uint32_t width, std::uint32_t height) override {
    // Counted before the offer is looked at, so a refused call shows up too.
    screen_->gpu_frame_calls.fetch_add(1);
    if (!screen_->offer_gpu_frame) return std::nullopt;
    return GpuFrame{nullptr, 1, 2, width, height};
  }

 private:
  // Reads the screen's fields without locking, so the caller must hold the mutex.
  void render(std::uint32_t n) {
    width_ = screen_->width;
    height_ = screen_->height;
    pixels_.assign(std::size_t{width_} * height_ * 4, 0);
    for (std::uint32_t y = 0; y < height_; ++y)
      for (std::uint32_t x = 0; x < width_; ++x) {
        std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        // An 8 x 8 checkerboard in red: pixel (0, 0) gets 40, pixel (8, 0) gets 200.
        p[2] = static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 200 : 40);
        p[3] = 255;
      }
    if (screen_->content == Content::Static) return;
    // Moving: a box crossing the screen; small change: one 8 x 8 block near the top-left toggles.
    const bool small = screen_->content == Content::SmallChange;
    const std::uint32_t box_w = small ? 8 : std::max(width_ / 4, 8u), box_h = small ? 8 : std::max(height_ / 4, 8u);
    // The small block alternates between x = 0 and x = 8. The moving box goes 37 pixels further
    // each time: at width 640, picture 1 starts at 37 and picture 18 at 666 % 640 = 26. It is cut
    // off at the right edge, not wrapped.
    const std::uint32_t left = small ? 8 * (n % 2) : (n * 37) % width_;
    for (std::uint32_t y = 0; y < std::min(box_h, height_); ++y)
      for (std::uint32_t x = left; x < std::min(left + box_w, width_); ++x) {
        std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
        p[0] = 30, p[1] = 220, p[2] = 250;
      }
  }

  std::shared_ptr<FakeScreen> screen_;
  Bytes pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

inline CaptureSources fake_sources(std::shared_ptr<FakeScreen> screen) {
  CaptureSources sources;
  sources.open = [screen](bool allow_dxgi, std::size_t monitor) -> std::unique_ptr<CaptureBackend> {
    // The attempt is noted before it can fail, so `opens` lists failed ones as well.
    std::lock_guard guard(screen->mutex);
    screen->opens.push_back({allow_dxgi, monitor});
    if (screen->open_fails || static_cast<int>(monitor) == screen->unopenable_monitor) return nullptr;
    return std::make_unique<FakeBackend>(screen);
  };
  sources.monitors = [](bool) {
    // Both names are blank on purpose, which makes the host number them.
    return std::vector<MonitorInfo>{{"", 640, 360, 0, 0, true}, {"  ", 800, 600, 640, 0, false}};
  };
  sources.display_modes = [](std::uint8_t) { return std::vector<wire::DisplayMode>{{1280, 720}, {800, 600}}; };
  return sources;
}

}  // namespace wl::test
