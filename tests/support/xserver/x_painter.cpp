/*
 * Draws solid rectangles on an X server's root window or on test windows, and reads root pixels
 * back for comparison. XPainter owns the connection; a TestWindow only borrows it by reference, so
 * the painter must outlive its windows. Drawing and window changes end in sync(), which makes them
 * visible to other clients by the time the call returns.
 */
#include "support/xserver/x_painter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace wl::test {
namespace {

// Only queues the requests; the callers sync afterwards.
void fill_drawable(Display* d, Drawable target, const PaintRect& rect, std::uint32_t rgb) {
  GC gc = XCreateGC(d, target, 0, nullptr);
  XSetForeground(d, gc, rgb);  // TrueColor, depth 24: the pixel value is 0xRRGGBB
  XFillRectangle(d, target, gc, rect.x, rect.y, rect.width, rect.height);
  XFreeGC(d, gc);
}

}  // namespace

// A failed connection leaves display_ null. Except for the destructor, the methods pass it to Xlib
// unchecked, so ok() has to be true before they are used.
XPainter::XPainter(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XPainter::~XPainter() {
  if (display_) XCloseDisplay(display_);
}

void XPainter::sync() const { XSync(display_, False); }

void XPainter::fill(const PaintRect& rect, std::uint32_t rgb) {
  fill_drawable(display_, DefaultRootWindow(display_), rect, rgb);
  sync();
}

std::vector<std::uint8_t> XPainter::read_bgra(const PaintRect& rect) const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rect.width) * rect.height * 4);
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x, rect.y, rect.width, rect.height,
                            AllPlanes, ZPixmap);
  if (!image) return {};
  for (unsigned y = 0; y < rect.height; ++y) {
    for (unsigned x = 0; x < rect.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // Rows are packed without padding: with a width of 100, the pixel at x=3, y=2 starts at byte
      // (2 * 100 + 3) * 4 = 812.
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * rect.width + x) * 4];
      // The lowest byte of the pixel is blue, so 0x112233 is stored as 0x33, 0x22, 0x11, 255.
      o[0] = p & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = (p >> 16) & 0xff;
      o[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

TestWindow::TestWindow(XPainter& painter, const PaintRect& rect, const std::string& title, std::uint32_t rgb,
                       long pid)
    : painter_(painter) {
  Display* d = painter_.display();
  XSetWindowAttributes attributes{};
  // The server itself paints this colour wherever the window is cleared or newly exposed.
  attributes.background_pixel = rgb;
  attributes.override_redirect = False;
  window_ = XCreateWindow(d, DefaultRootWindow(d), rect.x, rect.y, rect.width, rect.height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel, &attributes);
  // The title is set twice, as the old WM_NAME and as the UTF-8 _NET_WM_NAME, since readers differ
  // in which one they ask for.
  if (!title.empty()) {
    XStoreName(d, window_, title.c_str());
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  if (pid != 0) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits; that is why
    // `pid` is a long and its address can be passed directly.
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  XMapWindow(d, window_);
  XClearWindow(d, window_);
  painter_.sync();
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::fill(const PaintRect& rect, std::uint32_t rgb) {
  fill_drawable(painter_.display(), window_, rect, rgb);
  painter_.sync();
}

void TestWindow::resize(unsigned width, unsigned height) {
  XResizeWindow(painter_.display(), window_, width, height);
  painter_.sync();
}

void TestWindow::iconify() {
  Display* d = painter_.display();
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  // The second element is the icon window, 0 for none. The array is of long for format 32, as with
  // the pid.
  long state[2] = {IconicState, 0};
  XChangeProperty(d, window_, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  XUnmapWindow(d, window_);
  painter_.sync();
}

void TestWindow::set_property_atom(const std::string& property, const std::string& atom_value) {
  Display* d = painter_.display();
  Atom value = XInternAtom(d, atom_value.c_str(), False);
  XChangeProperty(d, window_, XInternAtom(d, property.c_str(), False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  painter_.sync();
}

void TestWindow::set_transient_for(unsigned long owner) {
  XSetTransientForHint(painter_.display(), window_, owner);
  painter_.sync();
}

void TestWindow::destroy() {
  // Makes a second call do nothing, so the destructor can follow an explicit destroy(); id() is 0
  // from then on.
  if (window_ == 0) return;
  XDestroyWindow(painter_.display(), window_);
  painter_.sync();
  window_ = 0;
}

}  // namespace wl::test
