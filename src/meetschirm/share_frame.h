#pragma once
// The red share frame: a 4-pixel ring just outside the shared area on the sharer's own desktop, on a thread
// "rahmen" of its own. It is an override-redirect window shaped to the ring, transparent to the mouse
// (empty input shape) and 210/255 opaque. X11 cannot keep a window out of captures, so the ring stays
// outside the area: neither a window capture nor the shared monitor's area ever holds it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/guarded.h"
#include "meetschirm/share_geometry.h"

namespace wl {

inline constexpr const char* kShareFrameName = "TarnovelleTeilrahmen";
inline constexpr std::int32_t kShareFrameWidth = 4;
inline constexpr std::chrono::milliseconds kShareFramePoll{80};
inline constexpr unsigned long kShareFrameOpacity = 0xFFFFFFFFul / 255 * 210;

struct ShareFrameCell {
  Guarded<std::optional<ShareRect>> rect;
  // For watching the thread: poll rounds done, placements made, the frame's window id (0 before and after).
  std::atomic<std::uint64_t> rounds{0};
  std::atomic<std::uint64_t> placements{0};
  std::atomic<unsigned long> window{0};
  std::atomic<bool> ended{false};
};

using ShareBorder = std::shared_ptr<ShareFrameCell>;

ShareBorder start_share_frame(const ShareRect& rect);
void move_share_frame(const ShareBorder& frame, const ShareRect& rect);
void close_share_frame(const ShareBorder& frame);
void share_frame_thread(ShareBorder frame);

}  // namespace wl
