#pragma once
// The duplication role on X: changed screen regions from XDamage and fast reads of screen regions
// through a shared-memory image (MIT-SHM). Both need a local X server.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/x11capture/x11_display.h"

namespace wl {

class ShmScreenReader {
 public:
  // Room for regions up to width x height pixels.
  static Result<std::unique_ptr<ShmScreenReader>> open(X11Display& display, std::uint32_t width, std::uint32_t height);
  ~ShmScreenReader();
  ShmScreenReader(const ShmScreenReader&) = delete;
  ShmScreenReader& operator=(const ShmScreenReader&) = delete;

  // Reads a region of the root window; the result holds rect.height rows of rect.width x 4 bytes
  // (B, G, R, X) and stays valid until the next read.
  Result<const std::uint8_t*> read(const ScreenRect& rect);
  std::uint32_t capacity_width() const { return width_; }
  std::uint32_t capacity_height() const { return height_; }

 private:
  explicit ShmScreenReader(X11Display& display);
  X11Display& display_;
  struct Segment;
  std::unique_ptr<Segment> segment_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

struct ScreenChanges {
  std::vector<ScreenRect> rects;  // damaged regions in root coordinates
  bool layout_changed = false;    // RandR told of a new screen size or monitor layout
};

class DamageWatch {
 public:
  static Result<std::unique_ptr<DamageWatch>> open(X11Display& display);
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // Everything damaged since the last call; waits up to the time-out when nothing is pending. The
  // filter tells which rectangles count (the captured monitor); others do not end the wait.
  template <class Filter>
  ScreenChanges wait(std::chrono::milliseconds timeout, Filter&& counts) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      ScreenChanges changes = take();
      bool relevant = changes.layout_changed;
      for (const auto& r : changes.rects) relevant = relevant || counts(r);
      if (relevant) return changes;
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return changes;
      wait_for_event(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    }
  }
  // Without waiting.
  ScreenChanges take();

 private:
  explicit DamageWatch(X11Display& display) : display_(display) {}
  void wait_for_event(std::chrono::milliseconds timeout);
  bool drain_events();  // true when the layout changed
  X11Display& display_;
  unsigned long damage_ = 0;
  unsigned long region_ = 0;
  int damage_event_base_ = 0;
  int randr_event_base_ = -1;
  bool layout_changed_ = false;
};

}  // namespace wl
