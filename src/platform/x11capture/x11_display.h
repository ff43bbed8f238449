#pragma once
// An own connection to the X server and a trap that turns X protocol errors into values.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/xconnection/x_connection.h"

typedef struct _XDisplay Display;

namespace wl {

// Pixel rectangle on the screen (root-window coordinates).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The intersection; width or height 0 when they do not overlap.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b);

class X11Display {
 public:
  // Opens the display named by DISPLAY (or the given name). A connection that breaks later does not end
  // the process: it is marked lost and every call on it returns at once.
  static Result<std::unique_ptr<X11Display>> open(const char* name = nullptr);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const { return display_; }
  unsigned long root() const;
  ScreenRect root_rect() const;  // the whole virtual screen
  bool lost() const { return lost_.load(); }
  const XExtensions& extensions() const { return extensions_; }

 private:
  X11Display() = default;
  Display* display_ = nullptr;
  XExtensions extensions_;
  std::atomic<bool> lost_{false};
};

// True once the connection of a display opened by X11Display broke; no request may go to it then.
bool x11_connection_lost(Display* display);

// While alive, X errors raised on this thread for this connection are recorded instead of ending
// the process. first_error() syncs with the server and returns the first error's text, or "".
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  std::string first_error();
  bool failed() { return !first_error().empty(); }

 private:
  Display* display_;
  X11ErrorTrap* outer_;
  int code_ = 0;
  friend int trap_x11_error(Display*, void*);
};

}  // namespace wl
