/*
 * Shows an error dialog with plain Xlib and Xft and blocks until it is dismissed or the X
 * connection is lost. show_failure_box opens its own connection, and a Box on it lives through
 * open() and then run(). open() measures the text before creating the window, because the window
 * size follows from it; run() draws on Expose and leaves on a closing key, click or message. The
 * Box has to be gone before the connection closes, since its destructor still talks to the
 * display.
 */
#include "platform/gui/failure_box.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <vector>

#include "platform/xconnection/x_connection.h"

namespace wl::gui {

namespace {

// Pixels; layout(), draw() and on_button() share these, so the drawn button and its clickable area
// stay together.
constexpr int margin = 20;
constexpr int icon_size = 32;
constexpr int button_width = 90;
constexpr int button_height = 28;

// Blank lines inside the text are kept and a final newline adds none: "a\n\nb\n" gives three
// lines. Empty text gives one empty line, so the box keeps room for a row.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// False creates the atom if the server does not know it yet, so the result is usable without a
// window manager.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The title is set twice: _NET_WM_NAME as UTF-8 for current window managers, and the older WM_NAME
// through Xutf8SetWMProperties.
void set_title(Display* display, Window window, const std::string& title) {
  XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  Xutf8SetWMProperties(display, window, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
  XClassHint hint{const_cast<char*>("wendloop"), const_cast<char*>("Wendloop")};
  XSetClassHint(display, window, &hint);
}

// Above other windows, a dialog, and not resizable (the text is laid out once).
void set_window_kind(Display* display, Window window, int width, int height) {
  // Xlib takes format 32 data as an array of long, also where long has 64 bits; an Atom has that
  // width, so its address can be passed directly. The state is written as a property because the
  // window is not mapped yet; window managers read it on mapping.
  Atom above = atom(display, "_NET_WM_STATE_ABOVE");
  XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  Atom dialog = atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
  XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dialog), 1);
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize;
  // Equal minimum and maximum are how X clients ask for a fixed size.
  hints->min_width = hints->max_width = width;
  hints->min_height = hints->max_height = height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

// Asks the window manager for activation through the root window, then raises and focuses
// directly, which also works without one. Call it only once the window is mapped: X rejects focus
// on a window that is not viewable.
void bring_forward(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  // Source indication: 1 marks a request from a normal application.
  event.xclient.data.l[0] = 1;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
}

// open() must return true before run() is called. The destructor copes with a half-opened box, as
// it releases only what was set. The display is borrowed and must outlive the object.
class Box {
 public:
  Box(Display* display, const std::string& title, const std::string& message)
      : display_(display), screen_(DefaultScreen(display)), lines_(split_lines(message)), title_(title) {}
  ~Box();
  bool open();
  void run(const std::atomic<bool>& lost);

 private:
  void layout();
  void draw();
  bool on_button(int x, int y) const {
    return x >= button_x_ && x < button_x_ + button_width && y >= button_y_ && y < button_y_ + button_height;
  }
  int text_width(const std::string& text) const {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display_, font_, reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()),
                       &extents);
    // The advance width, not the inked width, so spaces at the end count too.
    return extents.xOff;
  }
  bool colour(const char* name, XftColor& out) {
    return XftColorAllocName(display_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_), name, &out);
  }

  Display* display_;
  int screen_;
  std::vector<std::string> lines_;
  std::string title_;
  Window window_ = 0;
  XftFont* font_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor text_{}, red_{}, white_{}, button_{};
  // True once the four colours are allocated; the destructor frees them only then.
  bool colours_ = false;
  Atom delete_atom_ = 0;
  int width_ = 0, height_ = 0, line_height_ = 0, button_x_ = 0, button_y_ = 0;
};

Box::~Box() {
  if (colours_) {
    for (XftColor* c : {&text_, &red_, &white_, &button_}) {
      XftColorFree(display_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_), c);
    }
  }
  // The Xft drawing refers to the window, so it goes first.
  if (draw_) XftDrawDestroy(draw_);
  if (font_) XftFontClose(display_, font_);
  if (window_) XDestroyWindow(display_, window_);
  XFlush(display_);
}

void Box::layout() {
  line_height_ = font_->ascent + font_->descent + 2;
  int widest = 0;
  for (const auto& line : lines_) widest = std::max(widest, text_width(line));
  int screen_width = DisplayWidth(display_, screen_);
  int screen_height = DisplayHeight(display_, screen_);
  // Three margins: left of the icon, between icon and text, and right of the text. With a widest
  // line of 200 the minimum of 300 applies, so the width is 300 + 32 + 60 = 392 and the button
  // starts at 392 - 20 - 90 = 282. On a small screen the cap wins and long lines are cut off at
  // the window's edge.
  width_ = std::min(std::max(widest, 300) + icon_size + 3 * margin, std::max(screen_width - 40, 320));
  int text_height = static_cast<int>(lines_.size()) * line_height_;
  height_ = std::min(text_height + button_height + 3 * margin, std::max(screen_height - 40, 200));
  button_x_ = width_ - margin - button_width;
  button_y_ = height_ - margin - button_height;
}

bool Box::open() {
  font_ = XftFontOpenName(display_, screen_, "DejaVu Sans:size=10");
  if (!font_) font_ = XftFontOpenName(display_, screen_, "sans:size=10");
  if (!font_) return false;
  colours_ = colour("#1a1a1a", text_) && colour("#c42b1c", red_) && colour("#ffffff", white_) &&
             colour("#e1e1e1", button_);
  if (!colours_) return false;
  // Needs the font for measuring, and sets the size used for centring and creating the window.
  layout();
  int x = std::max(0, (DisplayWidth(display_, screen_) - width_) / 2);
  int y = std::max(0, (DisplayHeight(display_, screen_) - height_) / 2);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen_), x, y, width_, height_, 0,
                                BlackPixel(display_, screen_), WhitePixel(display_, screen_));
  set_title(display_, window_, title_);
  set_window_kind(display_, window_, width_, height_);
  delete_atom_ = atom(display_, "WM_DELETE_WINDOW");
  // Without this protocol a window manager typically closes the window by cutting the connection;
  // with it run() gets a ClientMessage.
  XSetWMProtocols(display_, window_, &delete_atom_, 1);
  // Selected before mapping, or the first MapNotify and Expose could be missed and the box would
  // stay unfocused and empty.
  XSelectInput(display_, window_, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
  draw_ = XftDrawCreate(display_, window_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_));
  XMapRaised(display_, window_);
  XFlush(display_);
  return draw_ != nullptr;
}

void Box::draw() {
  XClearWindow(display_, window_);
  GC gc = DefaultGC(display_, screen_);
  XSetForeground(display_, gc, red_.pixel);
  // X measures arcs in 1/64 degree, so this is a full circle.
  XFillArc(display_, window_, gc, margin, margin, icon_size, icon_size, 0, 360 * 64);
  const std::string cross = "\xc3\x97";  // U+00D7 on the red disc: the error icon
  XftDrawStringUtf8(draw_, &white_, font_, margin + (icon_size - text_width(cross)) / 2,
                    margin + icon_size / 2 + font_->ascent / 2 - 1, reinterpret_cast<const FcChar8*>(cross.data()),
                    static_cast<int>(cross.size()));
  int text_x = margin * 2 + icon_size;
  int baseline = margin + font_->ascent;
  for (const auto& line : lines_) {
    if (baseline > button_y_ - margin / 2) break;  // a screen too small for the whole text
    XftDrawStringUtf8(draw_, &text_, font_, text_x, baseline, reinterpret_cast<const FcChar8*>(line.data()),
                      static_cast<int>(line.size()));
    baseline += line_height_;
  }
  XftDrawRect(draw_, &button_, button_x_, button_y_, button_width, button_height);
  const std::string ok = "OK";
  // The y value is a baseline, so ascent is added and descent taken off to centre the glyph box:
  // with ascent 12 and descent 4 it is (28 + 12 - 4) / 2 = 18, leaving 6 pixels above and below.
  XftDrawStringUtf8(draw_, &text_, font_, button_x_ + (button_width - text_width(ok)) / 2,
                    button_y_ + (button_height + font_->ascent - font_->descent) / 2,
                    reinterpret_cast<const FcChar8*>(ok.data()), static_cast<int>(ok.size()));
  XFlush(display_);
}

void Box::run(const std::atomic<bool>& lost) {
  while (!lost.load()) {
    XEvent event;
    XNextEvent(display_, &event);
    // Checked again because XNextEvent may have blocked for long; once the connection is lost the
    // event is not looked at.
    if (lost.load()) return;
    switch (event.type) {
      case MapNotify: bring_forward(display_, window_); break;
      case Expose:
        // Expose events come in series; count 0 marks the last, so one redraw serves the whole
        // series.
        if (event.xexpose.count == 0) draw();
        break;
      case KeyPress: {
        // Index 0 is the unshifted symbol, so Shift or Caps Lock make no difference.
        KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) return;
        break;
      }
      case ButtonPress:
        if (event.xbutton.button == Button1 && on_button(event.xbutton.x, event.xbutton.y)) return;
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == delete_atom_) return;
        break;
      case DestroyNotify: return;
      default: break;
    }
  }
}

}  // namespace

bool show_failure_box(const std::string& title, const std::string& message) {
  static std::atomic<bool> lost{false};  // must outlive the connection
  // The flag is static and may still be set from an earlier call.
  lost = false;
  auto connection = open_x_connection("", lost);
  if (!connection) return false;
  bool shown = false;
  {
    // The inner scope destroys the box before the connection it uses is closed.
    Box box(connection->display, title, message);
    if (box.open()) {
      shown = true;
      box.run(lost);
    }
  }
  close_x_connection(connection->display);
  return shown;
}

}  // namespace wl::gui
