#pragma once
// The session window's pure mappings: window positions to the host's 0..10000 scale, wheel deltas to
// notches, the toolkit's logical keys to named keys or characters, and the floating bar's place.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/host_state.h"

namespace wl {

// The picture's rectangle in window points.
struct PictureRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// The host position of a window point, or nothing when the point lies outside the rectangle (edges
// count as inside) or the rectangle is smaller than 1 x 1.
std::optional<std::pair<std::int32_t, std::int32_t>> map_to_host(const PictureRect& rect, double x, double y);

enum class WheelUnit { Points, Lines, Pages };
// Notches of a vertical wheel delta, to the nearest integer (halves away from zero), saturating.
std::int32_t wheel_notches(WheelUnit unit, double delta);

// A key as the host gets it (kind 10): a named key number, or a character code point.
struct HostKey {
  std::uint32_t value = 0;
  bool named = false;
  bool operator==(const HostKey&) const = default;
};
// The host key of a level-0 X keysym; nothing for keys the session does not send.
std::optional<HostKey> host_key_of_keysym(unsigned long keysym);

inline constexpr std::uint32_t named_shift = 20, named_ctrl = 21, named_alt = 22;

// The floating bar's left edge for a screen of that left edge and width.
float floating_bar_x(float screen_left, float screen_width, float bar_width, float bar_frac);
// The same place as a point and the share of the bar's own width left of it: ImGui then places the bar
// with the width it has in the frame being drawn (an auto-sized window learns it only inside that frame;
// the last frame's width, or none at the first showing, would stand the bar off-centre).
struct BarAnchor {
  float x;
  float pivot;
};
BarAnchor floating_bar_anchor(float screen_left, float screen_width, float bar_width, float bar_frac);
// The bar's new fraction after a grip drag of dx points.
float dragged_bar_frac(float bar_frac, float drag_dx, float screen_width, float bar_width);

// Statistics as the toolbar shows them (numbers rounded; NaN and infinities count as 0).
std::string docked_stats_label(const ScreenSize& screen, const SessionStats& stats, bool direct);
std::string floating_stats_label(const SessionStats& stats);
std::string stats_tooltip(const ScreenSize& screen, const SessionStats& stats, bool direct);

// A monitor menu entry: "2. Name (2560x1440)" docked, "2. Name" floating.
std::string monitor_entry(std::size_t index, const RemoteMonitor& monitor, bool docked);
// The display modes the menu offers: the host's, or the built-in list when it sent none.
std::vector<std::pair<std::uint32_t, std::uint32_t>> offered_display_modes(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& from_host);

// The host cursor's place on the picture (NaN and values beyond the scale clamped).
std::pair<float, float> host_cursor_point(const PictureRect& rect, double x, double y);

}  // namespace wl
