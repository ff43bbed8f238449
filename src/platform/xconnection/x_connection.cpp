#include "platform/xconnection/x_connection.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>

namespace wl {
namespace {

// Returning lets Xlib go on to the connection's exit handler below instead of ending the process; other
// connections keep Xlib's own exit handler and still end it.
int report_broken_link(Display* display) {
  std::fprintf(stderr, "X-Verbindung zu %s getrennt\n", DisplayString(display));
  return 0;
}

void mark_lost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

}  // namespace

Display* open_x_connection(const std::string& name, std::atomic<bool>& lost) {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { XSetIOErrorHandler(report_broken_link); });
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display) XSetIOErrorExitHandler(display, mark_lost, &lost);
  return display;
}

}  // namespace wl
