/*
 * Draws a tooltip and a menu as bare X windows and turns raw X events into a chosen command
 * number. Opening the menu lays out its rows once; drawing and hit testing then both read that
 * layout, so they agree. The owner offers events to the menu handler first and, after one was
 * consumed, asks for the choice, which outlives the closed menu. Fonts and colours are made once
 * and shared by both popups. The display is borrowed and must stay open until this object is gone.
 */
#include "platform/tray/x_popup.h"

#include <X11/Xft/Xft.h>
#include <X11/keysym.h>

#include <algorithm>

namespace wl::platform {
namespace {

constexpr const char* font_name = "DejaVu Sans:size=10";
constexpr int padding = 6;
constexpr int check_room = 22;
constexpr int separator_height = 7;

XRenderColor render_color(unsigned rgb) {
  // Widens 8 bits to 16 by repeating the byte: 0x38 becomes 0x3838 and 0xff becomes 65535, so full
  // intensity stays full.
  auto channel = [](unsigned value) { return static_cast<unsigned short>(value * 257); };
  return {channel((rgb >> 16) & 0xff), channel((rgb >> 8) & 0xff), channel(rgb & 0xff), 0xffff};
}

// The result is never empty: an empty text gives one empty line, and a trailing newline adds an
// empty last line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

}  // namespace

// Desktop-like light popups: a pale face, dark text, a blue highlight.
struct TrayPopups::Fonts {
  Display* d;
  Visual* visual;
  Colormap colormap;
  XftFont* font = nullptr;
  XftColor face{}, text{}, border{}, highlight{}, highlight_text{}, muted{};

  Fonts(Display* display, int screen)
      : d(display), visual(DefaultVisual(display, screen)), colormap(DefaultColormap(display, screen)) {
    font = XftFontOpenName(d, screen, font_name);
    // If this fails too, font stays null: sizes then fall back to the rough constants below, and
    // the draw methods paint the boxes without text.
    if (!font) font = XftFontOpenName(d, screen, "sans-10");
    allocate(face, 0xf6f7f9);
    allocate(text, 0x1b2230);
    allocate(border, 0x8b95ab);
    allocate(highlight, 0x38bdf8);
    allocate(highlight_text, 0x0b111d);
    allocate(muted, 0xc9ced8);
  }
  ~Fonts() {
    for (XftColor* color : {&face, &text, &border, &highlight, &highlight_text, &muted})
      XftColorFree(d, visual, colormap, color);
    if (font) XftFontClose(d, font);
  }
  void allocate(XftColor& color, unsigned rgb) {
    XRenderColor value = render_color(rgb);
    XftColorAllocValue(d, visual, colormap, &value, &color);
  }
  int line_height() const { return font ? font->ascent + font->descent : 14; }
  int text_width(const std::string& line) const {
    // Counts bytes, so a two-byte UTF-8 letter is estimated at 14 pixels.
    if (!font) return static_cast<int>(line.size()) * 7;
    XGlyphInfo extents{};
    XftTextExtentsUtf8(d, font, reinterpret_cast<const FcChar8*>(line.data()), static_cast<int>(line.size()),
                       &extents);
    // xOff is the pen advance, which counts trailing spaces that the inked width would miss.
    return extents.xOff;
  }
};

// An entry with command 0 is a separator throughout. tops runs parallel to entries, and
// highlighted is an index into both, or -1 for none.
struct TrayPopups::Menu {
  Window window = None;
  std::vector<TrayMenuEntry> entries;
  std::vector<int> tops;  // each entry's top edge
  int width = 0;
  int height = 0;
  int highlighted = -1;
};

TrayPopups::TrayPopups(Display* display, int screen)
    : d_(display), screen_(screen), fonts_(std::make_unique<Fonts>(display, screen)) {}

// The windows go first; the font and colours follow when fonts_ is destroyed, still through the
// same display.
TrayPopups::~TrayPopups() { hide_all(); }

namespace {

Window create_popup(Display* d, int screen, int x, int y, int w, int h, long events) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.save_under = True;
  attributes.event_mask = events;
  attributes.background_pixel = WhitePixel(d, screen);
  return XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                       CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWSaveUnder | CWEventMask | CWBackPixel, &attributes);
}

// Keeps a popup of w x h fully on the screen.
void clamp_to_screen(Display* d, int screen, int& x, int& y, int w, int h) {
  // The inner max keeps the upper bound at 0 or more, as std::clamp needs, so a popup larger than
  // the screen starts at 0. On a 1920 wide screen, a 300 wide popup asked for at 1800 lands at
  // 1620.
  x = std::clamp(x, 0, std::max(0, DisplayWidth(d, screen) - w));
  y = std::clamp(y, 0, std::max(0, DisplayHeight(d, screen) - h));
}

}  // namespace

void TrayPopups::show_tooltip(const std::string& text, int x, int y, int w, int h) {
  // tooltip_ holds a single window, so the old one must be destroyed before its id is overwritten.
  hide_tooltip();
  tooltip_lines_ = split_lines(text);
  int width = 0;
  for (const auto& line : tooltip_lines_) width = std::max(width, fonts_->text_width(line));
  width += 2 * padding;
  int height = static_cast<int>(tooltip_lines_.size()) * (fonts_->line_height() + 2) + 2 * padding;
  // Centres the tooltip on the icon: x 100, w 22 and width 80 give 100 + 11 - 40 = 71.
  int left = x + w / 2 - width / 2;
  int top = y + h + 4;
  if (top + height > DisplayHeight(d_, screen_)) top = y - height - 4;  // a tray at the bottom edge
  clamp_to_screen(d_, screen_, left, top, width, height);
  tooltip_ = create_popup(d_, screen_, left, top, width, height, ExposureMask);
  XMapRaised(d_, tooltip_);
  draw_tooltip();
}

void TrayPopups::update_tooltip(const std::string& text) {
  if (tooltip_ == None) return;
  XWindowAttributes at{};
  XGetWindowAttributes(d_, tooltip_, &at);
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(d_, tooltip_, RootWindow(d_, screen_), 0, 0, &x, &y, &child);
  tooltip_lines_ = split_lines(text);
  int width = 0;
  for (const auto& line : tooltip_lines_) width = std::max(width, fonts_->text_width(line));
  XResizeWindow(d_, tooltip_, static_cast<unsigned>(width + 2 * padding), static_cast<unsigned>(at.height));
  draw_tooltip();
}

void TrayPopups::hide_tooltip() {
  if (tooltip_ != None) XDestroyWindow(d_, tooltip_);
  tooltip_ = None;
}

void TrayPopups::draw_tooltip() {
  if (tooltip_ == None) return;
  XWindowAttributes at{};
  // The server handles requests in order, so the size read here already includes a resize queued
  // just before by update_tooltip.
  XGetWindowAttributes(d_, tooltip_, &at);
  XftDraw* draw = XftDrawCreate(d_, tooltip_, fonts_->visual, fonts_->colormap);
  if (!draw) return;
  XftDrawRect(draw, &fonts_->border, 0, 0, static_cast<unsigned>(at.width), static_cast<unsigned>(at.height));
  XftDrawRect(draw, &fonts_->face, 1, 1, static_cast<unsigned>(at.width - 2), static_cast<unsigned>(at.height - 2));
  int baseline = padding + (fonts_->font ? fonts_->font->ascent : 11);
  for (const auto& line : tooltip_lines_) {
    if (fonts_->font)
      XftDrawStringUtf8(draw, &fonts_->text, fonts_->font, padding, baseline,
                        reinterpret_cast<const FcChar8*>(line.data()), static_cast<int>(line.size()));
    baseline += fonts_->line_height() + 2;
  }
  XftDrawDestroy(draw);
}

void TrayPopups::open_menu(std::vector<TrayMenuEntry> entries, int x, int y) {
  close_menu();
  hide_tooltip();
  chosen_.reset();
  auto menu = std::make_unique<Menu>();
  menu->entries = std::move(entries);
  int row = fonts_->line_height() + 2 * padding;
  int width = 0, top = 2;
  for (const auto& entry : menu->entries) {
    // With a line height of 14 a row is 26: item, separator, item get the tops 2, 28 and 35, and
    // the menu height becomes 61 + 2 = 63.
    menu->tops.push_back(top);
    top += entry.command == 0 ? separator_height : row;
    width = std::max(width, fonts_->text_width(entry.label));
  }
  menu->width = width + check_room + 3 * padding;
  menu->height = top + 2;
  // Bottom-aligned at the pointer: trays sit at a screen edge, the menu opens towards the screen.
  int left = x, upper = y - menu->height;
  // No room above the pointer: hang the menu below it instead.
  if (upper < 0) upper = y;
  clamp_to_screen(d_, screen_, left, upper, menu->width, menu->height);
  menu->window = create_popup(d_, screen_, left, upper, menu->width, menu->height,
                              ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                                  LeaveWindowMask);
  XMapRaised(d_, menu->window);
  // With owner events on, a pointer over another of our windows reports coordinates of that
  // window, and elsewhere they are relative to the menu. The handler therefore starts from root
  // coordinates.
  XGrabPointer(d_, menu->window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, None, None, CurrentTime);
  // The window manager does not focus an override-redirect window, so key presses reach the menu
  // through this grab.
  XGrabKeyboard(d_, menu->window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  menu_ = std::move(menu);
  draw_menu();
}

bool TrayPopups::menu_open() const { return menu_ != nullptr; }

// Rows are half-open: with tops 2 and 28, y 27 is entry 0 and y 28 is entry 1. Separators, and the
// edges above and below the rows, give -1.
int TrayPopups::entry_at(int y) const {
  if (!menu_) return -1;
  for (std::size_t i = 0; i < menu_->entries.size(); ++i) {
    int bottom = i + 1 < menu_->tops.size() ? menu_->tops[i + 1] : menu_->height - 2;
    if (y >= menu_->tops[i] && y < bottom) return menu_->entries[i].command == 0 ? -1 : static_cast<int>(i);
  }
  return -1;
}

void TrayPopups::move_highlight(int step) {
  int count = static_cast<int>(menu_->entries.size());
  if (count == 0) return;
  int at = menu_->highlighted;
  for (int tries = 0; tries < count; ++tries) {
    // Adding count keeps the remainder from going negative: with 3 entries, step -1 from 0 gives
    // 2. With no highlight yet, Down starts at the first entry and Up at the last. Separators are
    // stepped over, and the limit on tries ends the search.
    at = at < 0 ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
    if (menu_->entries[static_cast<std::size_t>(at)].command != 0) break;
  }
  menu_->highlighted = at;
  draw_menu();
}

bool TrayPopups::handle_menu_event(const XEvent& event) {
  if (!menu_) return false;
  const Window window = menu_->window;
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < menu_->width && y < menu_->height; };
  switch (event.type) {
    case Expose:
      // Exposures of other windows are handed back, so the tray can still repaint its icon while
      // the menu is open.
      if (event.xexpose.window != window) return false;
      draw_menu();
      return true;
    case MotionNotify: {
      int x = event.xmotion.x_root, y = event.xmotion.y_root;
      Window child;
      XTranslateCoordinates(d_, RootWindow(d_, screen_), window, x, y, &x, &y, &child);
      int at = inside(x, y) ? entry_at(y) : -1;
      if (at != menu_->highlighted) {
        menu_->highlighted = at;
        draw_menu();
      }
      return true;
    }
    case ButtonPress:
    case ButtonRelease: {
      int x = event.xbutton.x_root, y = event.xbutton.y_root;
      Window child;
      XTranslateCoordinates(d_, RootWindow(d_, screen_), window, x, y, &x, &y, &child);
      if (!inside(x, y)) {
        if (event.type == ButtonPress) close_menu();
        return true;
      }
      // The choice falls on release, so a user can press on one entry, drag and let go on another;
      // a press inside is just consumed.
      if (event.type == ButtonRelease) {
        int at = entry_at(y);
        if (at >= 0) {
          // Copied out before close_menu frees the entries.
          chosen_ = menu_->entries[static_cast<std::size_t>(at)].command;
          close_menu();
        }
      }
      return true;
    }
    case KeyPress: {
      KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
      if (key == XK_Escape) {
        close_menu();
      } else if (key == XK_Down) {
        move_highlight(1);
      } else if (key == XK_Up) {
        move_highlight(-1);
      } else if ((key == XK_Return || key == XK_KP_Enter) && menu_->highlighted >= 0) {
        chosen_ = menu_->entries[static_cast<std::size_t>(menu_->highlighted)].command;
        close_menu();
      }
      return true;
    }
    default:
      return false;
  }
}

// Hands a choice out once; later calls give none until another entry is chosen.
std::optional<int> TrayPopups::take_chosen() { return std::exchange(chosen_, std::nullopt); }

void TrayPopups::draw_menu() {
  if (!menu_) return;
  XftDraw* draw = XftDrawCreate(d_, menu_->window, fonts_->visual, fonts_->colormap);
  if (!draw) return;
  const unsigned w = static_cast<unsigned>(menu_->width), h = static_cast<unsigned>(menu_->height);
  // A full border rectangle with the face inset by one pixel leaves a thin frame. Repainting
  // everything also wipes the former highlight.
  XftDrawRect(draw, &fonts_->border, 0, 0, w, h);
  XftDrawRect(draw, &fonts_->face, 1, 1, w - 2, h - 2);
  int row = fonts_->line_height() + 2 * padding;
  for (std::size_t i = 0; i < menu_->entries.size(); ++i) {
    const TrayMenuEntry& entry = menu_->entries[i];
    int top = menu_->tops[i];
    if (entry.command == 0) {
      XftDrawRect(draw, &fonts_->muted, padding, top + separator_height / 2, w - 2 * padding, 1);
      continue;
    }
    bool lit = static_cast<int>(i) == menu_->highlighted;
    if (lit) XftDrawRect(draw, &fonts_->highlight, 2, top, w - 4, static_cast<unsigned>(row));
    XftColor* ink = lit ? &fonts_->highlight_text : &fonts_->text;
    int baseline = top + padding + (fonts_->font ? fonts_->font->ascent : 11);
    if (entry.checked && fonts_->font) {
      static const std::string check = "\xe2\x9c\x93";  // U+2713 CHECK MARK
      XftDrawStringUtf8(draw, ink, fonts_->font, padding, baseline, reinterpret_cast<const FcChar8*>(check.data()),
                        static_cast<int>(check.size()));
    }
    if (fonts_->font)
      XftDrawStringUtf8(draw, ink, fonts_->font, padding + check_room, baseline,
                        reinterpret_cast<const FcChar8*>(entry.label.data()), static_cast<int>(entry.label.size()));
  }
  XftDrawDestroy(draw);
}

// Leaves chosen_ alone, and returns at once when no menu is open, so hide_all needs no check of
// its own.
void TrayPopups::close_menu() {
  if (!menu_) return;
  XUngrabPointer(d_, CurrentTime);
  XUngrabKeyboard(d_, CurrentTime);
  XDestroyWindow(d_, menu_->window);
  menu_.reset();
}

void TrayPopups::hide_all() {
  close_menu();
  hide_tooltip();
}

}  // namespace wl::platform
