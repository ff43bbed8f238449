// A system tray for tests: owns _NET_SYSTEM_TRAY_S0 on DISPLAY, docks icons per XEmbed into its own
// window at the screen's top-left corner and prints one line per event on stdout:
//   ready                     the selection is ours and MANAGER went out
//   dock 0x<window> <depth>   an icon was docked (at x = 4 + 28 * n, y = 4, size --size)
//   undock 0x<window>         a docked icon went away
//   balloon <text>            a complete tray-protocol balloon message
// Options: --visual (offer a 32-bit ARGB visual), --size N (icon size, 24 by default).
// SIGTERM ends it at once, like a tray that dies.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Message {
  long length = 0;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  bool visual = false;
  int size = 24;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--visual") == 0) visual = true;
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) size = std::atoi(argv[++i]);
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler(ignore_errors);
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom message_data = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
  Atom manager_atom = XInternAtom(d, "MANAGER", False);
  Atom visual_atom = XInternAtom(d, "_NET_SYSTEM_TRAY_VISUAL", False);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x303030;
  attributes.event_mask = SubstructureNotifyMask;
  Window tray = XCreateWindow(d, root, 0, 0, 200, static_cast<unsigned>(size + 8), 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  XMapWindow(d, tray);
  if (visual) {
    XVisualInfo info;
    if (XMatchVisualInfo(d, screen, 32, TrueColor, &info)) {
      unsigned long id = info.visualid;
      XChangeProperty(d, tray, visual_atom, XA_VISUALID, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    }
  }
  XSetSelectionOwner(d, selection, tray, CurrentTime);
  if (XGetSelectionOwner(d, selection) != tray) return 2;
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = manager_atom;
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(tray);
  XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<Window> docked;
  std::map<Window, Message> messages;
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.format == 32) {
      long op = event.xclient.data.l[1];
      if (op == 0) {
        Window icon = static_cast<Window>(event.xclient.data.l[2]);
        XWindowAttributes at{};
        if (!XGetWindowAttributes(d, icon, &at)) continue;
        XAddToSaveSet(d, icon);
        XReparentWindow(d, icon, tray, 4 + 28 * static_cast<int>(docked.size()), 4);
        XResizeWindow(d, icon, static_cast<unsigned>(size), static_cast<unsigned>(size));
        XMapWindow(d, icon);
        XSync(d, False);
        docked.push_back(icon);
        std::printf("dock 0x%lx %d\n", icon, at.depth);
      } else if (op == 1) {
        messages[event.xclient.window] = Message{event.xclient.data.l[3], {}};
      }
    } else if (event.type == ClientMessage && event.xclient.message_type == message_data &&
               event.xclient.format == 8) {
      auto found = messages.find(event.xclient.window);
      if (found == messages.end()) continue;
      Message& message = found->second;
      long left = message.length - static_cast<long>(message.text.size());
      message.text.append(event.xclient.data.b, static_cast<std::size_t>(left < 20 ? left : 20));
      if (static_cast<long>(message.text.size()) >= message.length) {
        std::printf("balloon %s\n", message.text.c_str());
        messages.erase(found);
      }
    } else if (event.type == DestroyNotify || (event.type == ReparentNotify && event.xreparent.parent != tray)) {
      Window gone = event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
      for (auto it = docked.begin(); it != docked.end(); ++it) {
        if (*it != gone) continue;
        docked.erase(it);
        std::printf("undock 0x%lx\n", gone);
        break;
      }
    } else {
      continue;
    }
    std::fflush(stdout);
  }
}
