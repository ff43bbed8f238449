#pragma once
// Top-level windows: their state from ICCCM/EWMH properties, their place on the screen, and their
// pixels through XComposite (the window keeps drawing off-screen, also where it is covered).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/x11capture/x11_display.h"

namespace wl {

struct WindowFacts {
  bool visible = false;      // mapped and viewable
  bool iconic = false;       // minimised (WM_STATE iconic or _NET_WM_STATE_HIDDEN)
  bool has_owner = false;    // WM_TRANSIENT_FOR
  bool tool_window = false;  // a window type or state that keeps it off the task bar
  bool cloaked = false;      // on another virtual desktop
  std::int64_t pid = 0;      // _NET_WM_PID, 0 when unknown
  std::string title;         // UTF-8, at most 255 characters
  std::optional<ScreenRect> frame;
};

bool window_exists(X11Display& display, unsigned long window);
bool window_is_iconic(X11Display& display, unsigned long window);
// The window's rectangle on the screen; none when it has no size or does not exist.
std::optional<ScreenRect> window_rect_on_screen(X11Display& display, unsigned long window);
WindowFacts window_facts(X11Display& display, unsigned long window);
// Top-level windows, top of the stacking order first: the window manager's client list when there
// is one, else the root window's children.
std::vector<unsigned long> top_level_windows(X11Display& display);

// Reads a window's own pixels (without decorations) as B, G, R, X rows.
class WindowPixelReader {
 public:
  WindowPixelReader(X11Display& display, unsigned long window);
  ~WindowPixelReader();
  WindowPixelReader(const WindowPixelReader&) = delete;
  WindowPixelReader& operator=(const WindowPixelReader&) = delete;
  // Copies width x height pixels into rows of `stride` bytes.
  Status read(std::uint32_t width, std::uint32_t height, std::uint8_t* into, std::size_t stride);

 private:
  X11Display& display_;
  unsigned long window_;
  bool redirected_ = false;
};

}  // namespace wl
