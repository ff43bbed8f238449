/*
 * Converts between the local picture and the host's coordinates, turns wheel and key events into
 * host values, and places and labels the session bar. The functions keep no state and depend only
 * on their arguments and the translated texts. Floating-point input is checked for NaN and clamped
 * before it becomes an integer, since such a cast is undefined outside the target's range.
 */
#include "app/session_input.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "texts/texts.h"

namespace wl {

namespace {

// Positions on the host run from 0 to 10000 on both axes, whatever size the picture is shown at.
constexpr double host_scale = 10000.0;
constexpr double points_per_notch = 50.0;
constexpr double lines_per_page = 3.0;
constexpr float min_bar_width = 120.0f;
constexpr std::size_t max_monitor_name = 48;

std::int32_t cut_to_scale(double value) {
  // Tested first because clamp lets NaN through to the cast. Fractions are cut off, not rounded.
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(value, 0.0, host_scale));
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

long long rounded(double value) {
  value = finite_or_zero(value);
  // Keeps llround within range and the value below 2^53, where doubles still hold whole numbers
  // exactly. Infinity has already become 0.
  value = std::clamp(value, -9e15, 9e15);
  return std::llround(value);
}

std::string size_text(const ScreenSize& screen) {
  return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

std::string path_text(bool direct) { return tr(direct ? "sess.direct" : "sess.via_relay"); }

}  // namespace

// In a picture from x 100 to 900, x 500 maps to 400 / 800 * 10000 = 5000. The edges belong to the
// picture, so x 900 gives 10000.
std::optional<std::pair<std::int32_t, std::int32_t>> map_to_host(const PictureRect& rect, double x, double y) {
  const double w = rect.width(), h = rect.height();
  // Written as negated comparisons so that NaN is refused too; a picture under one point has no
  // usable position.
  if (!(w >= 1.0) || !(h >= 1.0)) return std::nullopt;
  if (!(x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom)) return std::nullopt;
  return std::pair(cut_to_scale((x - rect.left) / w * host_scale), cut_to_scale((y - rect.top) / h * host_scale));
}

// A delta of 120 points is 2.4 notches and gives 2, 25 points give 1, and one page back gives -3.
// Other units count as notches already.
std::int32_t wheel_notches(WheelUnit unit, double delta) {
  double notches = delta;
  if (unit == WheelUnit::Points) notches = delta / points_per_notch;
  if (unit == WheelUnit::Pages) notches = delta * lines_per_page;
  if (std::isnan(notches)) return 0;
  notches = std::round(notches);  // halves away from zero
  constexpr double top = std::numeric_limits<std::int32_t>::max(), bottom = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::clamp(notches, bottom, top));
}

// The flag is true for named keys with their own numbering and false for characters, which travel
// as their keysym. Keysyms outside these lists give none, so the caller has nothing to send.
std::optional<HostKey> host_key_of_keysym(unsigned long keysym) {
  switch (keysym) {
    case XK_BackSpace: return HostKey{1, true};
    case XK_Return: case XK_KP_Enter: return HostKey{2, true};
    case XK_Tab: case XK_ISO_Left_Tab: return HostKey{3, true};
    case XK_Escape: return HostKey{4, true};
    case XK_Left: return HostKey{5, true};
    case XK_Right: return HostKey{6, true};
    case XK_Up: return HostKey{7, true};
    case XK_Down: return HostKey{8, true};
    case XK_Delete: return HostKey{9, true};
    case XK_Home: return HostKey{10, true};
    case XK_End: return HostKey{11, true};
    case XK_Prior: return HostKey{12, true};
    case XK_Next: return HostKey{13, true};
    case XK_Insert: return HostKey{14, true};
    case XK_space: return HostKey{15, true};
    default: break;
  }
  // F1 to F12 are consecutive keysyms, so F5 becomes 34.
  if (keysym >= XK_F1 && keysym <= XK_F12) return HostKey{std::uint32_t(30 + (keysym - XK_F1)), true};
  if (keysym >= XK_0 && keysym <= XK_9) return HostKey{std::uint32_t(keysym), false};
  if (keysym >= XK_a && keysym <= XK_z) return HostKey{std::uint32_t(keysym), false};
  // Capitals are folded to small letters: A and a give the same host key.
  if (keysym >= XK_A && keysym <= XK_Z) return HostKey{std::uint32_t(keysym - XK_A + XK_a), false};
  switch (keysym) {
    case XK_colon: case XK_comma: case XK_backslash: case XK_slash: case XK_bracketleft: case XK_bracketright:
    case XK_grave: case XK_minus: case XK_period: case XK_plus: case XK_equal: case XK_semicolon:
    case XK_apostrophe:
      return HostKey{std::uint32_t(keysym), false};
    default:
      return std::nullopt;
  }
}

// The fraction serves as both position and pivot, so 0 lies flush left and 1 flush right. A bar at
// least as wide as the screen is pinned to the left edge.
BarAnchor floating_bar_anchor(float screen_left, float screen_width, float bar_width, float bar_frac) {
  float frac = std::isnan(bar_frac) ? 0.0f : std::clamp(bar_frac, 0.0f, 1.0f);
  if (std::max(bar_width, min_bar_width) >= screen_width) return {screen_left, 0.0f};
  return {screen_left + screen_width * frac, frac};
}

float floating_bar_x(float screen_left, float screen_width, float bar_width, float bar_frac) {
  const BarAnchor anchor = floating_bar_anchor(screen_left, screen_width, bar_width, bar_frac);
  // On a 1000-point screen starting at 0, a 200-point bar at 0.5 has its anchor at 500 and its
  // left edge at 400.
  return anchor.x - std::max(bar_width, min_bar_width) * anchor.pivot;
}

float dragged_bar_frac(float bar_frac, float drag_dx, float screen_width, float bar_width) {
  // The free travel is screen minus bar: with 1000 and 200, dragging 80 points adds 0.1. The floor
  // of 1 avoids dividing by zero.
  float frac = bar_frac + drag_dx / std::max(screen_width - bar_width, 1.0f);
  return std::isnan(frac) ? 0.0f : std::clamp(frac, 0.0f, 1.0f);
}

std::string docked_stats_label(const ScreenSize& screen, const SessionStats& stats, bool direct) {
  return size_text(screen) + "   " + std::to_string(rounded(stats.fps)) + " fps   " +
         std::to_string(rounded(stats.kbit_s)) + " kbit/s   " + std::to_string(stats.rtt_ms) + " ms   " +
         path_text(direct);
}

std::string floating_stats_label(const SessionStats& stats) {
  return std::to_string(rounded(stats.fps)) + " fps  " + std::to_string(stats.rtt_ms) + " ms";
}

std::string stats_tooltip(const ScreenSize& screen, const SessionStats& stats, bool direct) {
  return size_text(screen) + ", " + std::to_string(rounded(stats.kbit_s)) + " kbit/s, " + path_text(direct);
}

std::string monitor_entry(std::size_t index, const RemoteMonitor& monitor, bool docked) {
  // A host may send names of any length; the menu shows the first 48 bytes, cut between characters.
  std::string name = monitor.name;
  if (name.size() > max_monitor_name) {
    // Steps back while the byte after the cut continues a character: a two-byte one at offsets 47
    // and 48 moves the cut to 47.
    std::size_t cut = max_monitor_name;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut) + "\u2026";
  }
  std::string entry = std::to_string(index + 1) + ". " + name;
  if (docked) entry += " (" + std::to_string(monitor.width) + "x" + std::to_string(monitor.height) + ")";
  return entry;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> offered_display_modes(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& from_host) {
  // The host's list is used unchanged; the fixed sizes serve only when it is empty.
  if (!from_host.empty()) return from_host;
  return {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3440, 1440}, {3840, 2160}};
}

// The reverse of map_to_host: 5000 in a picture from 100 to 900 gives 500. Values beyond the scale
// land on the edge, and NaN on the left or top.
std::pair<float, float> host_cursor_point(const PictureRect& rect, double x, double y) {
  auto fraction = [](double value) { return std::isnan(value) ? 0.0 : std::clamp(value / host_scale, 0.0, 1.0); };
  return {static_cast<float>(rect.left + rect.width() * fraction(x)),
          static_cast<float>(rect.top + rect.height() * fraction(y))};
}

}  // namespace wl
