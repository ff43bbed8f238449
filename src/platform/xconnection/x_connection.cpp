#include "platform/xconnection/x_connection.h"

#include <X11/Xlib.h>

#include <mutex>

namespace wl {
namespace {

// Returning lets Xlib go on to the connection's exit handler below instead of ending the process.
int report_nothing(Display*) { return 0; }

void mark_lost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

}  // namespace

Display* open_x_connection(const std::string& name, std::atomic<bool>& lost) {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { XSetIOErrorHandler(report_nothing); });
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display) XSetIOErrorExitHandler(display, mark_lost, &lost);
  return display;
}

}  // namespace wl
