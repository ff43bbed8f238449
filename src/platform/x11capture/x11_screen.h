#pragma once
// The screen as X shows it: RandR monitors, plain image reads, the pointer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/x11capture/x11_display.h"

namespace wl {

struct ScreenMonitor {
  std::string name;  // empty when the server gave none that is valid UTF-8
  ScreenRect rect;
  bool primary = false;
};

// RandR monitors in the server's order; without RandR 1.5 the whole screen as one unnamed monitor.
Result<std::vector<ScreenMonitor>> list_screen_monitors(X11Display& display);

// Pixel layout of a capturable screen: 32 bits per pixel, blue in the lowest byte.
bool screen_format_is_bgrx(X11Display& display);

enum class PixelOrder { Bgra, Rgba };

// XGetImage of a rectangle of the root window into rows of width x 4 bytes (alpha 255).
Status read_screen_image(X11Display& display, const ScreenRect& rect, PixelOrder order, std::vector<std::uint8_t>& out);

struct PointerState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool visible = false;
};

// Pointer position and whether its current image shows anything (XFixes); not visible on failure.
class PointerWatch {
 public:
  explicit PointerWatch(X11Display& display);
  PointerState read();

 private:
  X11Display& display_;
  bool has_xfixes_ = false;
  unsigned long serial_ = 0;
  bool serial_known_ = false;
  bool visible_ = false;
};

}  // namespace wl
