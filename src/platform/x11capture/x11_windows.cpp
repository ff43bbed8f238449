/*
 * Answers questions about X windows by asking the server anew on each call, and copies their
 * pixels. The property queries go through read_property, which turns a missing or unreadable
 * property into an empty Property, so callers test for emptiness instead of handling errors.
 * window_facts gathers the single answers into one record. WindowPixelReader asks for a Composite
 * redirection when it is built and gives it back when it is destroyed; read depends on whether
 * that request succeeded.
 */
#include "platform/x11capture/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#undef Status  // Xlib macro; wl::Status is meant below

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace wl {
namespace {

// One window property as a list of 32-bit items (longs) or bytes.
struct Property {
  // Xlib hands out format-32 data as unsigned longs, so on a 64-bit system each item takes 8 bytes
  // although the property value has 32 bits.
  std::vector<unsigned long> items;
  std::string bytes;
  bool present = false;
};

// Fetches at most 4096 units of 32 bits, that is 4096 items or 16384 bytes of text. A property of
// another type than the one asked for comes back as present but without content.
Property read_property(Display* d, Window w, const char* name, Atom type) {
  Property p;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11ErrorTrap trap(d);
  // A property that does not exist still gives Success and shows only as an actual type of None,
  // hence both tests.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) != Success || actual == None) {
    if (data) XFree(data);
    return p;
  }
  p.present = true;
  // Format 16 is not copied: present is then true while both containers stay empty.
  if (format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    p.items.assign(longs, longs + count);
  } else if (format == 8) {
    p.bytes.assign(reinterpret_cast<char*>(data), count);
  }
  XFree(data);
  return p;
}

// Looks the name up without creating it: an atom that nobody has interned yet gives None and
// cannot be in the list.
bool has_atom(Display* d, const Property& p, const char* name) {
  Atom atom = XInternAtom(d, name, True);
  return atom != None && std::find(p.items.begin(), p.items.end(), atom) != p.items.end();
}

// Steps from lead byte to lead byte, so it needs valid UTF-8 and never splits a character. With
// "aé€" and a limit of 2, i goes 0, 1, 3 and the first 3 bytes are returned.
std::string cut_to_characters(const std::string& text, std::size_t max_chars) {
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < max_chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++chars;
  }
  return text.substr(0, std::min(i, text.size()));
}

// Invalid bytes become U+FFFD.
std::string as_utf8(const std::string& raw) {
  // Once one byte is invalid, each byte from 0x80 up is replaced on its own, so a correct two-byte
  // character elsewhere in the text becomes two U+FFFD.
  if (is_valid_utf8(raw)) return raw;
  std::string out;
  for (unsigned char c : raw) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  return out;
}

// WM_NAME is read only when _NET_WM_NAME is absent; one that is present but empty gives an empty
// title. The conversion has to come before the cut, which relies on valid lead bytes.
std::string window_title(Display* d, Window w) {
  Property name = read_property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  std::string title = name.present ? name.bytes : read_property(d, w, "WM_NAME", AnyPropertyType).bytes;
  return cut_to_characters(as_utf8(title), 255);
}

bool keeps_off_task_bar(Display* d, Window w) {
  Property types = read_property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  for (const char* t : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_DOCK",
                        "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DESKTOP",
                        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION"}) {
    // A window may list several types; a single match is enough, whatever else is in the list.
    if (has_atom(d, types, t)) return true;
  }
  return has_atom(d, read_property(d, w, "_NET_WM_STATE", XA_ATOM), "_NET_WM_STATE_SKIP_TASKBAR");
}

bool on_other_desktop(Display* d, Window w) {
  Property mine = read_property(d, w, "_NET_WM_DESKTOP", XA_CARDINAL);
  Property current = read_property(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  // Without both numbers nothing can be compared, and the window counts as being on the current
  // desktop.
  if (mine.items.empty() || current.items.empty()) return false;
  // 0xffffffff is the EWMH value for a window shown on all desktops. Xlib may sign-extend it to 64
  // bits, so the mask is needed to recognise it.
  return (mine.items[0] & 0xffffffffUL) != 0xffffffffUL && mine.items[0] != current.items[0];
}

}  // namespace

bool window_exists(X11Display& display, unsigned long window) {
  X11ErrorTrap trap(display.get());
  XWindowAttributes attributes;
  bool ok = XGetWindowAttributes(display.get(), window, &attributes) != 0;
  return ok && !trap.failed();
}

// ICCCM gives the WM_STATE property a type of the same name, and its first item is the state. The
// EWMH hidden state is asked only when that does not say iconic.
bool window_is_iconic(X11Display& display, unsigned long window) {
  Display* d = display.get();
  Property state = read_property(d, window, "WM_STATE", XInternAtom(d, "WM_STATE", False));
  if (!state.items.empty() && state.items[0] == IconicState) return true;
  return has_atom(d, read_property(d, window, "_NET_WM_STATE", XA_ATOM), "_NET_WM_STATE_HIDDEN");
}

std::optional<ScreenRect> window_rect_on_screen(X11Display& display, unsigned long window) {
  Display* d = display.get();
  X11ErrorTrap trap(d);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a)) return std::nullopt;
  // The attributes' own x and y are relative to the parent, often the window manager's frame, so
  // the origin is translated to the root: a client at (4, 24) in a borderless frame at (100, 50)
  // gives (104, 74).
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(d, window, display.root(), 0, 0, &x, &y, &child)) return std::nullopt;
  if (trap.failed() || a.width < 1 || a.height < 1) return std::nullopt;
  return ScreenRect{x, y, static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)};
}

WindowFacts window_facts(X11Display& display, unsigned long window) {
  Display* d = display.get();
  WindowFacts facts;
  X11ErrorTrap trap(d);
  XWindowAttributes a;
  // A window that is already gone leaves all facts at their defaults, with no frame.
  if (!XGetWindowAttributes(d, window, &a)) return facts;
  // IsViewable also needs every ancestor to be mapped, so a mapped window inside an unmapped frame
  // is not visible.
  facts.visible = a.map_state == IsViewable;
  facts.iconic = window_is_iconic(display, window);
  Window owner = None;
  facts.has_owner = XGetTransientForHint(d, window, &owner) && owner != None;
  facts.tool_window = keeps_off_task_bar(d, window);
  facts.cloaked = on_other_desktop(d, window);
  Property pid = read_property(d, window, "_NET_WM_PID", XA_CARDINAL);
  facts.pid = pid.items.empty() ? 0 : static_cast<std::int64_t>(pid.items[0]);
  facts.title = window_title(d, window);
  facts.frame = window_rect_on_screen(display, window);
  return facts;
}

std::vector<unsigned long> top_level_windows(X11Display& display) {
  Display* d = display.get();
  std::vector<unsigned long> windows;
  Property stacking = read_property(d, display.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // Presence decides here, not content: an empty client list is a valid answer and does not lead
  // to the root's children.
  if (!stacking.present) stacking = read_property(d, display.root(), "_NET_CLIENT_LIST", XA_WINDOW);
  if (stacking.present) {
    // EWMH stacks from bottom to top, so the list is reversed. The fallback list is in mapping
    // order; reversed, it starts with the newest window.
    windows.assign(stacking.items.rbegin(), stacking.items.rend());
    return windows;
  }
  X11ErrorTrap trap(d);
  Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, display.root(), &root, &parent, &children, &count)) {
    for (unsigned int i = count; i > 0; --i) windows.push_back(children[i - 1]);  // bottom-most comes first
  }
  if (children) XFree(children);
  return windows;
}

WindowPixelReader::WindowPixelReader(X11Display& display, unsigned long window) : display_(display), window_(window) {
  Display* d = display.get();
  if (display.extensions().composite) {
    X11ErrorTrap trap(d);
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    // When the redirection fails, the reader still works, but read then takes the pixels from the
    // window itself.
    redirected_ = !trap.failed();
  }
}

WindowPixelReader::~WindowPixelReader() {
  if (!redirected_) return;
  X11ErrorTrap trap(display_.get());
  XCompositeUnredirectWindow(display_.get(), window_, CompositeRedirectAutomatic);
}

// The caller provides height rows of stride bytes, with stride at least width x 4. The requested
// size must fit the source, or XGetImage fails.
Status WindowPixelReader::read(std::uint32_t width, std::uint32_t height, std::uint8_t* into, std::size_t stride) {
  Display* d = display_.get();
  X11ErrorTrap trap(d);
  // Named anew for each read, because the window gets a new pixmap when it is resized or mapped
  // again; an older name would keep showing the old content.
  Pixmap pixmap = redirected_ ? XCompositeNameWindowPixmap(d, window_) : None;
  if (redirected_ && trap.failed()) return fail("keine Fensterpixmap");
  Drawable source = pixmap != None ? pixmap : window_;
  XImage* image = XGetImage(d, source, 0, 0, width, height, AllPlanes, ZPixmap);
  // Taken before the pixmap is freed, so the text belongs to the requests up to XGetImage. The
  // image is a client-side copy and outlives the pixmap.
  std::string error = trap.first_error();
  if (pixmap != None) XFreePixmap(d, pixmap);
  if (!image) return fail("XGetImage: " + (error.empty() ? std::string("kein Bild") : error));
  // Only this layout already has the bytes in B, G, R, X order and can be copied by row; the
  // image's rows may be padded, so its own bytes_per_line is used.
  bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->blue_mask == 0xff;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = into + y * stride;
    if (bgrx) {
      std::memcpy(row, image->data + static_cast<std::size_t>(y) * image->bytes_per_line, std::size_t{width} * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      // XGetPixel takes care of the image's byte order. A value of 0x336699 is written as 99 66 33
      // FF; the fast path instead keeps the fourth byte as the server sent it.
      unsigned long p = XGetPixel(image, x, y);
      row[x * 4] = p & 0xff;
      row[x * 4 + 1] = (p >> 8) & 0xff;
      row[x * 4 + 2] = (p >> 16) & 0xff;
      row[x * 4 + 3] = 255;
    }
  }
  XDestroyImage(image);
  return {};
}

}  // namespace wl
