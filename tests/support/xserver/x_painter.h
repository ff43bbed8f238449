#pragma once
// A tiny X client for tests: paints known rectangles straight onto the root window (they stay
// until painted over) and opens plain top-level windows with a title, a pid property and a colour.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace wl::test {

struct PaintRect {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

class XPainter {
 public:
  explicit XPainter(const std::string& display);  // ok() tells whether the connection opened
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  // Fills a rectangle of the root window with 0xRRGGBB and waits until the server has drawn it.
  void fill(const PaintRect& rect, std::uint32_t rgb);
  // The root window's pixels of a rectangle as BGRA rows (alpha forced to 255), read with XGetImage.
  std::vector<std::uint8_t> read_bgra(const PaintRect& rect) const;
  void sync() const;

 private:
  Display* display_ = nullptr;
};

// One top-level window of the painter's connection.
class TestWindow {
 public:
  TestWindow(XPainter& painter, const PaintRect& rect, const std::string& title, std::uint32_t rgb,
             long pid = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  unsigned long id() const { return window_; }
  void fill(const PaintRect& rect, std::uint32_t rgb);  // in window coordinates
  void resize(unsigned width, unsigned height);
  // What a window manager does on iconify: WM_STATE becomes IconicState and the window is unmapped.
  void iconify();
  void set_property_atom(const std::string& property, const std::string& atom_value);
  void set_transient_for(unsigned long owner);
  void destroy();

 private:
  XPainter& painter_;
  unsigned long window_ = 0;
};

}  // namespace wl::test
