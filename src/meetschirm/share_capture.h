#pragma once
// The screen-share thread "meetschirm": captures one monitor or window, makes every picture an NV12 frame
// of at most 1920 x 1080 cropped to the region others asked for, draws the pointer into it and leaves the
// newest frame in a FrameSlot. It makes at most one frame per 66 ms, and one every 400 ms on a still screen.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/result.h"
#include "capture/capture_backend.h"
#include "meetschirm/share_geometry.h"
#include "meetvideo/frame_cells.h"

namespace wl {

inline constexpr std::uint32_t kShareLargestWidth = 1920;
inline constexpr std::uint32_t kShareLargestHeight = 1080;
inline constexpr std::uint32_t kShareRate = 15;
inline constexpr std::chrono::milliseconds kSharePacing{66};
inline constexpr std::chrono::milliseconds kShareStillFrame{400};
inline constexpr std::chrono::milliseconds kShareReopenPause{120};
inline constexpr std::chrono::seconds kShareStartWait{10};

using ShareRegion = std::shared_ptr<Guarded<CropRect>>;

struct ShareCells {
  FrameSlot frames = new_frame_slot();
  std::shared_ptr<std::atomic<std::uint64_t>> frame_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  StatusText status = new_status_text();
  ShareRegion region = std::make_shared<Guarded<CropRect>>(CropRect{});
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// The handle the meeting window keeps while sharing; releasing it stops the thread.
class ScreenShare {
 public:
  ScreenShare(ShareTarget target, std::string description, ShareCells cells, std::uint32_t width,
              std::uint32_t height)
      : target_(target), description_(std::move(description)), cells_(std::move(cells)), width_(width),
        height_(height) {}
  ScreenShare(ScreenShare&&) = default;
  ScreenShare& operator=(ScreenShare&&) = default;
  ~ScreenShare() {
    if (cells_.stop) cells_.stop->store(true);
  }

  const ShareTarget& target() const { return target_; }
  const std::string& description() const { return description_; }
  const ShareCells& cells() const { return cells_; }
  std::uint32_t output_width() const { return width_; }
  std::uint32_t output_height() const { return height_; }

 private:
  ShareTarget target_;
  std::string description_;
  ShareCells cells_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

Result<ScreenShare> spawn_screen_share_thread(const ShareTarget& target);
// Benchmarks only: the least time between two frames of threads started afterwards (0 switches the pacing
// off, to compare with the loop before it had any).
void set_share_pacing_for_bench(std::chrono::milliseconds pacing);
void set_share_region(const ShareRegion& region, float x, float y, float width, float height);

// --- the steps of one frame, for tests and benchmarks ---
struct ShareSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ShareSize&) const = default;
};
ShareSize share_output_size(std::uint32_t width, std::uint32_t height);

// The region of a picture in source pixels, stretched to the output size by box averages, as NV12.
// False when the picture or the output is below 2 x 2 or the bytes are short.
bool scale_share_picture(const FrameView& picture, CropRect region, ShareSize output, Bytes& nv12);

// The pointer drawn at fractions (cx, cy) of the shared area, black outline and white fill; nothing when
// it lies outside the region.
void draw_share_pointer(Bytes& nv12, ShareSize output, CropRect region, float cx, float cy);
// The pointer's size in pixels for a region width.
float share_pointer_size(float region_width);

}  // namespace wl
