/*
 * Draws the benchmark's screen contents straight onto the root window of an X display.
 * MovingScreen uploads a texture once into a server-side pixmap and then copies a shifted part of
 * it for each picture, while TypingScreen fills small rectangles cell by cell in a fixed terminal
 * area. Both are made by open(), which gives each object its own connection, and their drawing
 * steps end with XSync, so a step returns after the server has processed it. show_desktop paints a
 * still picture that a load may then draw over.
 */
#include "session/screen_load.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace wl::bench {

namespace {

// Terminal area and glyph cell of the typing load.
constexpr int kTermX = 200, kTermY = 160, kTermColumns = 80, kTermRows = 24;
constexpr int kCellW = 9, kCellH = 18;
constexpr unsigned long kTermBackground = 0x1e1e1e, kTermText = 0xd0d0d0;

Result<Display*> open_display(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return fail("X-Anzeige " + name + " laesst sich nicht oeffnen");
  return display;
}

// The texture as 32-bit pixels 0x00RRGGBB, the layout of a depth-24 TrueColor server.
std::vector<std::uint32_t> texture_pixels(const MovingTexture& texture) {
  const Bytes& rgb = texture.texture_rgb();
  std::vector<std::uint32_t> pixels(rgb.size() / 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  }
  return pixels;
}

// The screen without `hole`: the bands above and below it and the pieces left and right of it.
std::vector<XRectangle> screen_around(const test::PaintRect& hole, int width, int height) {
  // A hole of 100x10 at 0,0 on a 1920x1080 screen leaves 1920x1070 at 0,10 below it and 1820x10 at
  // 100,0 to its right; the pieces above and to the left are empty and dropped.
  const int right = hole.x + static_cast<int>(hole.width), bottom = hole.y + static_cast<int>(hole.height);
  std::vector<XRectangle> kept;
  auto keep = [&](int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    kept.push_back({static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                    static_cast<unsigned short>(h)});
  };
  keep(0, 0, width, hole.y);
  keep(0, bottom, width, height - bottom);
  keep(0, hole.y, hole.x, static_cast<int>(hole.height));
  keep(right, hole.y, width - right, static_cast<int>(hole.height));
  return kept;
}

}  // namespace

Result<std::unique_ptr<MovingScreen>> MovingScreen::open(const std::string& display, const MovingTexture& texture,
                                                         const TexturePlacement& placement) {
  auto opened = open_display(display);
  if (!opened) return opened.error();
  // Owned from here on, so that an early return below also closes the connection through the
  // destructor.
  std::unique_ptr<MovingScreen> screen(new MovingScreen);
  screen->display_ = *opened;
  screen->texture_ = &texture;
  screen->placement_ = placement;
  Display* d = screen->display_;
  const Window root = DefaultRootWindow(d);
  if (DefaultDepth(d, DefaultScreen(d)) != 24) return fail("X-Anzeige " + display + " hat keine Farbtiefe 24");
  // As wide as the whole texture, not one picture: show() picks the part it needs.
  screen->pixmap_ = XCreatePixmap(d, root, texture.texture_width(), texture.height(), 24);
  screen->gc_ = XCreateGC(d, root, 0, nullptr);
  std::vector<std::uint32_t> pixels = texture_pixels(texture);
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), texture.texture_width(), texture.height(), 32, 0);
  if (!image) return fail("X-Bild fuer die Textur nicht angelegt");
  XPutImage(d, screen->pixmap_, screen->gc_, image, 0, 0, 0, 0, texture.texture_width(), texture.height());
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  if (placement.keep_clear) {
    auto visible = screen_around(*placement.keep_clear, DisplayWidth(d, DefaultScreen(d)),
                                 DisplayHeight(d, DefaultScreen(d)));
    // Set after XPutImage, since the clip belongs to the graphics context and would also cut the
    // strip out of the upload into the pixmap. The rectangles are in screen coordinates, so the
    // strip stays put wherever the picture is placed.
    XSetClipRectangles(d, screen->gc_, 0, 0, visible.data(), static_cast<int>(visible.size()), Unsorted);
  }
  XSync(d, False);
  return screen;
}

MovingScreen::~MovingScreen() {
  if (!display_) return;
  if (gc_) XFreeGC(display_, gc_);
  if (pixmap_) XFreePixmap(display_, pixmap_);
  XCloseDisplay(display_);
}

void MovingScreen::show(std::uint64_t k) {
  // The picture is the width() x height() part of the pixmap that begins at column offset(k).
  // `texture_` is borrowed, so the texture must outlive this object.
  XCopyArea(display_, pixmap_, DefaultRootWindow(display_), gc_, static_cast<int>(texture_->offset(k)), 0,
            texture_->width(), texture_->height(), placement_.x, placement_.y);
  XSync(display_, False);
}

Result<std::unique_ptr<TypingScreen>> TypingScreen::open(const std::string& display) {
  auto opened = open_display(display);
  if (!opened) return opened.error();
  std::unique_ptr<TypingScreen> screen(new TypingScreen);
  screen->display_ = *opened;
  Display* d = screen->display_;
  screen->gc_ = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, screen->gc_, kTermBackground);
  XFillRectangle(d, DefaultRootWindow(d), screen->gc_, kTermX, kTermY, kTermColumns * kCellW, kTermRows * kCellH);
  XSync(d, False);
  return screen;
}

TypingScreen::~TypingScreen() {
  if (!display_) return;
  if (gc_) XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

void TypingScreen::type_next() {
  Display* d = display_;
  const Window root = DefaultRootWindow(d);
  // The 80 x 24 = 1920 cells are filled row by row. Counting from 0, character 85 lands in column
  // 5 of row 1, at x = 200 + 45 = 245 and y = 160 + 18 = 178, and character 1920 is back at cell
  // 0.
  const std::uint64_t cell = typed_++ % (kTermColumns * kTermRows);
  const int x = kTermX + static_cast<int>(cell % kTermColumns) * kCellW;
  const int y = kTermY + static_cast<int>(cell / kTermColumns) * kCellH;
  if (cell == 0) {  // a new page clears the terminal, like a shell scrolling a screenful
    XSetForeground(d, gc_, kTermBackground);
    XFillRectangle(d, root, gc_, kTermX, kTermY, kTermColumns * kCellW, kTermRows * kCellH);
  }
  // A glyph: three strokes whose places follow from the character number.
  XSetForeground(d, gc_, kTermText);
  // The cast keeps the low 32 bits of the product, so a given number yields the same glyph in
  // every run. typed_ is already advanced: the first character uses 1, shape is 2654435761, and
  // the strokes start at y + 4, x + 1 and y + 11. The offsets keep all three inside the 9x18 cell.
  const unsigned shape = static_cast<unsigned>(typed_ * 2654435761u);
  XFillRectangle(d, root, gc_, x + 1, y + 3 + static_cast<int>(shape % 4), 6, 2);
  XFillRectangle(d, root, gc_, x + 1 + static_cast<int>((shape >> 4) % 5), y + 3, 2, 11);
  XFillRectangle(d, root, gc_, x + 1, y + 12 - static_cast<int>((shape >> 8) % 4), 7, 2);
  XSync(d, False);
}

void show_desktop(const std::string& display, std::uint32_t width, std::uint32_t height) {
  test::XPainter painter(display);
  if (!painter.ok()) return;
  const unsigned bands = 12;
  for (unsigned band = 0; band < bands; ++band) {
    const int y = static_cast<int>(band * height / bands);
    // One row more than the rounded-down share, so no gap opens when 12 does not divide the
    // height: with 1000 rows a band is 84 high and the next starts 83 or 84 lower, painting over
    // the surplus.
    painter.fill({0, y, width, height / bands + 1}, 0x1f4e79 + band * 0x020203);
  }
  painter.fill({0, static_cast<int>(height) - 40, width, 40}, 0x202124);
  painter.fill({120, 90, 960, 640}, 0xf3f3f3);
  painter.fill({120, 90, 960, 32}, 0x3c4043);
  painter.fill({700, 380, 820, 520}, 0xffffff);
  painter.fill({700, 380, 820, 32}, 0x5f6368);
}

}  // namespace wl::bench
