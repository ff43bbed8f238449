/*
 * Turns the current theme into the title-bar colours the native layer takes, remembers them and
 * hands them to the installed painter. Painter and last colours share one state behind a mutex.
 * The theme is read at the time of the call, so a new one must be in effect before
 * `paint_title_bars` runs.
 */
#include <mutex>

#include "theme/theme.h"

namespace wl {
namespace {

// Red lands in the lowest byte and alpha is dropped: r 0x10, g 0x14, b 0x1c gives 0x001c1410.
std::uint32_t colorref(Rgba color) {
  return static_cast<std::uint32_t>(color.r) | static_cast<std::uint32_t>(color.g) << 8 |
         static_cast<std::uint32_t>(color.b) << 16;
}

struct TitleBarState {
  std::mutex mutex;
  TitleBarPainter painter;
  std::optional<TitleBarColors> last;
};

TitleBarState& state() {
  static TitleBarState value;
  return value;
}

}  // namespace

TitleBarColors title_bar_colors(const Theme& theme) {
  return TitleBarColors{theme.dark, colorref(theme.panel), colorref(theme.text), colorref(theme.border)};
}

void set_title_bar_painter(TitleBarPainter painter) {
  std::lock_guard lock(state().mutex);
  state().painter = std::move(painter);
}

void paint_title_bars() {
  const TitleBarColors colors = title_bar_colors(current_theme());
  TitleBarPainter painter;
  {
    std::lock_guard lock(state().mutex);
    state().last = colors;
    painter = state().painter;
  }
  if (painter) painter(colors);  // outside the lock: the painter talks to the window system
}

std::optional<TitleBarColors> last_title_bar_colors() {
  std::lock_guard lock(state().mutex);
  return state().last;
}

}  // namespace wl
