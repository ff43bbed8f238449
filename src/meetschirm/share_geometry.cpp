/*
 * Looks up monitors, shared areas and the pointer afresh on each call and keeps nothing in
 * between. A target becomes a desktop rectangle first; the pointer query builds on that rectangle,
 * asks the X server for root coordinates and has them scaled to fractions of the area. A target's
 * monitor index counts through the same list_monitors(true) call that fills the picker's list.
 */
#include "meetschirm/share_geometry.h"

#include <X11/Xlib.h>

#include "platform/x11capture/x11_display.h"

namespace wl {

std::vector<ScreenEntry> list_share_screens() {
  std::vector<ScreenEntry> screens;
  for (const MonitorInfo& monitor : list_monitors(true)) {
    screens.push_back({monitor.name, monitor.width, monitor.height, monitor.primary});
  }
  return screens;
}

std::optional<ShareRect> share_area_rect(const ShareTarget& target) {
  if (target.kind == ShareKind::Window) {
    const auto frame = window_frame_rect(target.value);
    if (!frame) return std::nullopt;
    return ShareRect{frame->x, frame->y, frame->width, frame->height};
  }
  if (target.kind != ShareKind::Monitor) return std::nullopt;
  const auto monitors = list_monitors(true);
  // The list is fetched anew, so an index picked earlier can lie past its end by now.
  if (target.value >= monitors.size()) return std::nullopt;
  const MonitorInfo& monitor = monitors[target.value];
  return ShareRect{monitor.x, monitor.y, static_cast<std::int32_t>(monitor.width),
                   static_cast<std::int32_t>(monitor.height)};
}

std::optional<ShareCursor> cursor_fraction(const ShareRect& area, std::int32_t px, std::int32_t py) {
  if (area.width <= 1 || area.height <= 1) return std::nullopt;
  // Widened to 64 bits before subtracting, so far-apart 32-bit coordinates cannot overflow. With x
  // 100 and width 200, px 150 gives dx 50 and the fraction 0.25, while px 300 gives dx 200 and
  // counts as outside.
  const std::int64_t dx = std::int64_t{px} - area.x;
  const std::int64_t dy = std::int64_t{py} - area.y;
  if (dx < 0 || dy < 0 || dx >= area.width || dy >= area.height) return std::nullopt;
  return ShareCursor{static_cast<float>(dx) / static_cast<float>(area.width),
                     static_cast<float>(dy) / static_cast<float>(area.height)};
}

std::optional<ShareCursor> share_cursor_position(const ShareTarget& target) {
  const auto area = share_area_rect(target);
  if (!area) return std::nullopt;
  auto display = X11Display::open();
  if (!display) return std::nullopt;
  if ((*display)->lost()) return std::nullopt;
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer((*display)->get(), (*display)->root(), &root, &child, &x, &y, &window_x, &window_y, &buttons)) {
    return std::nullopt;  // the pointer is on another screen
  }
  return cursor_fraction(*area, x, y);
}

}  // namespace wl
