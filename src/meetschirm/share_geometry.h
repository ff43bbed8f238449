#pragma once
// What can be shared and where it lies: the picker's monitor list, the shared area on the desktop and the
// pointer's place in it. Every query answers none rather than failing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fenster/window_capture.h"

namespace wl {

enum class ShareKind : std::uint8_t { Monitor = 0, Window = 1, Nothing = 2 };

struct ShareTarget {
  ShareKind kind = ShareKind::Nothing;
  std::uint64_t value = 0;  // monitor index or window id
  bool operator==(const ShareTarget&) const = default;
};

struct ShareRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ShareRect&) const = default;
};

struct ScreenEntry {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

struct ShareCursor {
  float x = 0;
  float y = 0;
};

std::vector<ScreenEntry> list_share_screens();
std::optional<ShareRect> share_area_rect(const ShareTarget& target);
std::optional<ShareCursor> share_cursor_position(const ShareTarget& target);

// The pointer at desktop (px, py) as fractions of the area: [0, 1) each; none outside or for an area
// narrower or lower than 2 pixels.
std::optional<ShareCursor> cursor_fraction(const ShareRect& area, std::int32_t px, std::int32_t py);

}  // namespace wl
