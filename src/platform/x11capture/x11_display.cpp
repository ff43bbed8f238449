/*
 * Opens X connections and records X protocol errors as values, where Xlib's default handler would
 * end the process. Traps form a stack per thread: the process-wide handler walks it from the
 * innermost trap outwards and stores the error in the first one on the same connection, or else
 * passes it to the handler that was set before. Xlib learns of errors late, so a trap syncs with
 * the server before it reports or ends, unless the connection's lost flag, found through a shared
 * map, is set.
 */
#include "platform/x11capture/x11_display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace wl {
namespace {

thread_local X11ErrorTrap* active_trap = nullptr;

// After a broken link Xlib's request buffer is gone: any further request on that connection can
// crash, so every user of a connection asks here first.
std::mutex lost_flags_mutex;
std::unordered_map<Display*, const std::atomic<bool>*> lost_flags;

// A null flag removes the entry. The map points into the X11Display, so the entry has to go before
// that object does.
void remember_lost_flag(Display* display, const std::atomic<bool>* flag) {
  std::lock_guard lock(lost_flags_mutex);
  if (flag) lost_flags[display] = flag;
  else lost_flags.erase(display);
}
std::atomic<XErrorHandler> previous_handler{nullptr};

int record_x11_error(Display* display, XErrorEvent* event);

// Other parts of the program set their own handler too; ours goes back on top (keeping theirs for
// errors that no trap waits for) whenever a trap is set up.
void install_error_handler() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  XErrorHandler current = XSetErrorHandler(record_x11_error);
  // Storing our own handler as the previous one would make record_x11_error call itself without
  // end.
  if (current != record_x11_error) previous_handler.store(current);
}

}  // namespace

// Returns 0 when a trap took the error, -1 when no trap on this thread belongs to that connection.
// Later errors do not overwrite the first code.
int trap_x11_error(Display* display, void* event) {
  X11ErrorTrap* trap = active_trap;
  while (trap && trap->display_ != display) trap = trap->outer_;
  if (!trap) return -1;
  if (trap->code_ == 0) trap->code_ = static_cast<XErrorEvent*>(event)->error_code;
  return 0;
}

namespace {

int record_x11_error(Display* display, XErrorEvent* event) {
  if (trap_x11_error(display, event) == 0) return 0;
  // Not ours: whoever handled errors before keeps deciding.
  XErrorHandler previous = previous_handler.load();
  return previous ? previous(display, event) : 0;
}

}  // namespace

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  // 64 bits keep x + width from overflowing. {0, 0, 1920, 1080} and {1900, 1000, 100, 100} give
  // left 1900, top 1000, right 1920, bottom 1080, so {1900, 1000, 20, 80}; rectangles that only
  // touch count as empty.
  std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), 0, 0};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
          static_cast<std::uint32_t>(bottom - top)};
}

Result<std::unique_ptr<X11Display>> X11Display::open(const char* name) {
  install_error_handler();
  std::unique_ptr<X11Display> display(new X11Display());
  std::optional<XConnection> connection = open_x_connection(name ? name : "", display->lost_);
  if (!connection) return fail("X-Server nicht erreichbar");
  display->display_ = connection->display;
  display->extensions_ = connection->extensions;
  remember_lost_flag(display->display_, &display->lost_);
  return display;
}

X11Display::~X11Display() {
  if (!display_) return;
  // Xlib may reuse this address for a later connection, so the entry goes before the close.
  remember_lost_flag(display_, nullptr);
  close_x_connection(display_);
}

bool x11_connection_lost(Display* display) {
  std::lock_guard lock(lost_flags_mutex);
  auto found = lost_flags.find(display);
  return found != lost_flags.end() && found->second->load();
}

unsigned long X11Display::root() const { return DefaultRootWindow(display_); }

ScreenRect X11Display::root_rect() const {
  int screen = DefaultScreen(display_);
  return {0, 0, static_cast<std::uint32_t>(DisplayWidth(display_, screen)),
          static_cast<std::uint32_t>(DisplayHeight(display_, screen))};
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(active_trap) {
  install_error_handler();
  active_trap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  // Errors of requests still under way must arrive while this trap is on the stack. Traps have to
  // end in the reverse order of their creation.
  if (!x11_connection_lost(display_)) XSync(display_, False);
  active_trap = outer_;
}

std::string X11ErrorTrap::first_error() {
  if (x11_connection_lost(display_)) return "Verbindung zum X-Server verloren";
  XSync(display_, False);
  if (code_ == 0) return {};
  char text[128] = {};
  XGetErrorText(display_, code_, text, sizeof text);
  return text;
}

}  // namespace wl
