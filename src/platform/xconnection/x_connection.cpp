#include "platform/xconnection/x_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

namespace wl {
namespace {

std::mutex& connection_life_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Returning lets Xlib go on to the connection's exit handler below instead of ending the process; other
// connections keep Xlib's own exit handler and still end it.
int report_broken_link(Display* display) {
  std::fprintf(stderr, "X-Verbindung zu %s getrennt\n", DisplayString(display));
  return 0;
}

void mark_lost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// Registers every extension of XExtensions with libXext (its first query does that) and records the answers.
XExtensions register_extensions(Display* display) {
  XExtensions found;
  int error_base = 0, unused = 0;
  found.shm = XShmQueryExtension(display);
  found.xtest = XTestQueryExtension(display, &unused, &error_base, &unused, &unused);
  found.damage = XDamageQueryExtension(display, &found.damage_event_base, &error_base);
  found.fixes = XFixesQueryExtension(display, &unused, &error_base);
  found.randr = XRRQueryExtension(display, &found.randr_event_base, &error_base) &&
                XRRQueryVersion(display, &found.randr_major, &found.randr_minor);
  found.composite = XCompositeQueryExtension(display, &unused, &error_base);
  found.shape = XShapeQueryExtension(display, &unused, &error_base);
  int xi_major = 2, xi_minor = 2;
  found.xinput2 = XQueryExtension(display, "XInputExtension", &found.xinput_opcode, &unused, &error_base) &&
                  XIQueryVersion(display, &xi_major, &xi_minor) == 0;
  return found;
}

Display* open_registered(const std::string& name, std::atomic<bool>& lost, XExtensions& extensions) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return nullptr;
  XSetIOErrorExitHandler(display, mark_lost, &lost);
  extensions = register_extensions(display);
  return display;
}

// Opened once and never closed, never used after its registration: while it exists, no record of
// libXext's reaches zero connections. A lost server leaves it registered all the same.
void keep_one_connection(const std::string& name) {
  static Display* keeper = nullptr;
  if (keeper) return;
  static auto* keeper_lost = new std::atomic<bool>(false);
  XExtensions unused;
  keeper = open_registered(name, *keeper_lost, unused);
}

}  // namespace

std::optional<XConnection> open_x_connection(const std::string& name, std::atomic<bool>& lost) {
  std::lock_guard lock(connection_life_mutex());
  static bool handler_set = false;
  if (!handler_set) XSetIOErrorHandler(report_broken_link);
  handler_set = true;
  keep_one_connection(name);
  XConnection connection;
  connection.display = open_registered(name, lost, connection.extensions);
  if (!connection.display) return std::nullopt;
  return connection;
}

void close_x_connection(Display* display) {
  if (!display) return;
  std::lock_guard lock(connection_life_mutex());
  XCloseDisplay(display);
}

XConnectionLifeLock::XConnectionLifeLock() : lock_(connection_life_mutex()) {}

}  // namespace wl
