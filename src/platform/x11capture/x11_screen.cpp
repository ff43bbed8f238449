/*
 * Reads monitors, pixels and the pointer from the X server with plain requests. Each read checks
 * for a lost connection, sets an error trap, makes its request and copies the reply into own types
 * before freeing Xlib's memory. Images come in whatever layout the server uses and are converted
 * to four bytes per pixel, with a short path for the common 32-bit layout. The pointer watch keeps
 * its last visibility result between reads, so it scans the cursor image only when the cursor
 * changes.
 */
#include "platform/x11capture/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status  // Xlib macro; wl::Status is meant below

#include <cstring>
#include <memory>

#include "base/text.h"

namespace wl {
namespace {

// Gives an empty name for None, for an atom the server does not know and for text that is not
// valid UTF-8.
std::string atom_name_text(Display* d, Atom atom) {
  if (atom == None) return {};
  char* raw = XGetAtomName(d, atom);
  if (!raw) return {};
  std::string name = raw;
  XFree(raw);
  return is_valid_utf8(name) ? name : std::string();
}

bool has_randr_monitors(const XExtensions& extensions) {
  if (!extensions.randr) return false;
  return extensions.randr_major > 1 || (extensions.randr_major == 1 && extensions.randr_minor >= 5);
}

// Scales a colour field of any width to 0..255. With the green mask 0x07e0 the shift is 5 and the
// maximum 63, so a field value of 32 gives 32 * 255 / 63 = 129 and 63 gives 255. The early return
// matters because counting the trailing zeros of 0 is undefined.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Writes width * height * 4 bytes without gaps, so out must have that much room.
void convert_image(XImage* image, PixelOrder order, std::uint8_t* out) {
  const int w = image->width, h = image->height;
  const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                    image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* o = out + static_cast<std::size_t>(y) * w * 4;
    if (fast) {
      // Source rows may be padded, hence bytes_per_line instead of width * 4.
      const auto* in = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < w; ++x, in += 4, o += 4) {
        o[0] = order == PixelOrder::Bgra ? in[0] : in[2];
        o[1] = in[1];
        o[2] = order == PixelOrder::Bgra ? in[2] : in[0];
        o[3] = 255;
      }
      continue;
    }
    for (int x = 0; x < w; ++x, o += 4) {
      // XGetPixel deals with depth and byte order, at the price of a call for every pixel.
      unsigned long p = XGetPixel(image, x, y);
      std::uint8_t r = channel(p, image->red_mask), g = channel(p, image->green_mask), b = channel(p, image->blue_mask);
      o[0] = order == PixelOrder::Bgra ? b : r;
      o[1] = g;
      o[2] = order == PixelOrder::Bgra ? r : b;
      o[3] = 255;
    }
  }
}

}  // namespace

Result<std::vector<ScreenMonitor>> list_screen_monitors(X11Display& display) {
  Display* d = display.get();
  if (display.lost()) return fail("Verbindung zum X-Server verloren");
  if (!has_randr_monitors(display.extensions())) return std::vector<ScreenMonitor>{{"", display.root_rect(), true}};
  X11ErrorTrap trap(d);
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* info = XRRGetMonitors(d, display.root(), True, &count);
  if (!info || trap.failed()) return fail("RandR-Monitore unlesbar");
  std::vector<ScreenMonitor> monitors;
  for (int i = 0; i < count; ++i) {
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    monitors.push_back({atom_name_text(d, info[i].name),
                        {info[i].x, info[i].y, static_cast<std::uint32_t>(std::max(info[i].width, 0)),
                         static_cast<std::uint32_t>(std::max(info[i].height, 0))},
                        info[i].primary != 0});
  }
  XRRFreeMonitors(info);
  return monitors;
}

bool screen_format_is_bgrx(X11Display& display) {
  Display* d = display.get();
  Visual* visual = DefaultVisual(d, DefaultScreen(d));
  int depth = DefaultDepth(d, DefaultScreen(d));
  if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) return false;
  if (ImageByteOrder(d) != LSBFirst) return false;
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
  bool ok = false;
  for (int i = 0; i < count; ++i) {
    // Depth alone does not tell the storage size: pixels of depth 24 can take 24 or 32 bits.
    // Without an entry for the screen's depth the answer stays false.
    if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
  }
  if (formats) XFree(formats);
  return ok;
}

Status read_screen_image(X11Display& display, const ScreenRect& rect, PixelOrder order, std::vector<std::uint8_t>& out) {
  if (rect.width == 0 || rect.height == 0) return fail("leerer Bereich");
  if (display.lost()) return fail("Verbindung zum X-Server verloren");
  X11ErrorTrap trap(display.get());
  // A rectangle that reaches outside the root window makes the server refuse the request, which
  // shows as a null image. The buffer is resized only after success, so a failed read leaves the
  // caller's data as it was.
  XImage* image = XGetImage(display.get(), display.root(), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
  std::string error = trap.first_error();
  if (!image) return fail("XGetImage: " + (error.empty() ? std::string("kein Bild") : error));
  out.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
  convert_image(image, order, out.data());
  XDestroyImage(image);
  return {};
}

// Keeps a reference to the display, which must outlive the watch.
PointerWatch::PointerWatch(X11Display& display) : display_(display) {
  has_xfixes_ = display.extensions().fixes;
}

PointerState PointerWatch::read() {
  if (!has_xfixes_ || display_.lost()) return {};
  X11ErrorTrap trap(display_.get());
  XFixesCursorImage* image = XFixesGetCursorImage(display_.get());
  if (!image) return {};
  PointerState state{image->x, image->y, false};
  // The serial changes with the cursor image, so an unchanged one allows the last result to be
  // reused. serial_known_ forces the first scan, since the initial 0 could match a real serial.
  if (!serial_known_ || image->cursor_serial != serial_) {
    // An all-transparent image is how programs hide the pointer.
    visible_ = false;
    std::size_t count = static_cast<std::size_t>(image->width) * image->height;
    // Each pixel holds ARGB in its low 32 bits, so the shift leaves the alpha; one pixel with
    // alpha above 0 is enough.
    for (std::size_t i = 0; i < count && !visible_; ++i) visible_ = (image->pixels[i] >> 24) != 0;
    serial_ = image->cursor_serial;
    serial_known_ = true;
  }
  state.visible = visible_;
  XFree(image);
  return state;
}

}  // namespace wl
