/*
 * Plays the source side of an XDND drag, so that a test can drop a list of URIs on a window
 * without a real pointer drag. drop_uris() opens its own connection and runs one Drag, which sends
 * enter, position and drop as client messages and waits for the target's status and finished
 * messages in between. While it waits, it also answers the target's request for the list, so the
 * data travels inside the same event loop. The coordinates are those of the root window.
 */
#include "support/xserver/xdnd_source.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <array>
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wl::test {
namespace {

constexpr long kMaxVersion = 5;
// Applies to each wait separately, so a drop that waits for both status and finished can take up
// to about twice this.
constexpr auto kAnswerTime = std::chrono::seconds(20);

struct Atoms {
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)) {}
  Atom aware, enter, position, status, drop, finished, leave, selection, copy, uri_list;
};

class Drag {
 public:
  Drag(Display* display, Window target, std::string list)
      : d_(display), atoms_(display), target_(target), list_(std::move(list)) {
    // This window is never mapped. It exists to be the sender named in the messages and the owner
    // of the selection.
    source_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
  }
  ~Drag() { XDestroyWindow(d_, source_); }

  bool run(int root_x, int root_y, std::string* error) {
    std::optional<long> version = target_version();
    if (!version) return fail(error, "das Ziel nimmt keine Drops an (kein XdndAware)");
    // Ownership comes before the first message, because the target may ask for the list as soon as
    // it knows of the drag.
    XSetSelectionOwner(d_, atoms_.selection, source_, CurrentTime);
    // The top byte holds the version, the lower of the target's and ours: 5 << 24 is 0x05000000.
    // Bit 0 stays clear, which says that the offered types all fit in the three slots after it;
    // one is used.
    send(atoms_.enter, {long(source_), std::min(*version, kMaxVersion) << 24, long(atoms_.uri_list), 0, 0});
    // x goes into the upper 16 bits and y into the lower: 300, 200 becomes 0x012C00C8. The mask
    // stops a negative y from spilling into x.
    send(atoms_.position, {long(source_), 0, long(root_x) << 16 | (root_y & 0xffff), CurrentTime, long(atoms_.copy)});
    XEvent status{};
    if (!wait_for_message(atoms_.status, &status)) return fail(error, "keine XdndStatus-Antwort");
    // Bit 0 of the status tells whether the target would accept a drop here. After a refusal the
    // drag has to be closed with a leave message.
    if (!(status.xclient.data.l[1] & 1)) {
      send(atoms_.leave, {long(source_), 0, 0, 0, 0});
      XFlush(d_);
      return fail(error, "das Ziel lehnt den Drop ab");
    }
    send(atoms_.drop, {long(source_), 0, CurrentTime, 0, 0});
    // True means that the finished message arrived; its contents are not looked at.
    if (!wait_for_message(atoms_.finished, nullptr)) return fail(error, "kein XdndFinished nach dem Drop");
    return true;
  }

 private:
  static bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }

  std::optional<long> target_version() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, target_, atoms_.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success ||
        !data || count == 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    // Format 32 data comes back as an array of long-sized items, so the first one can be read as
    // an Atom.
    long version = long(*reinterpret_cast<Atom*>(data));
    XFree(data);
    return version;
  }

  void send(Atom message, std::array<long, 5> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = values[i];
    // With no event mask, the event goes to the client that created the target window.
    XSendEvent(d_, target_, False, NoEventMask, &event);
    XFlush(d_);
  }

  // The target asks for the list with a selection request; the answer goes into its property.
  void answer_selection_request(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the conversion was refused; it stays that way for any other
    // selection or type.
    reply.xselection.property = None;
    if (request.selection == atoms_.selection && request.target == atoms_.uri_list) {
      // Older clients may leave the property unset; the convention is then to use the target atom
      // as its name.
      Atom property = request.property != None ? request.property : request.target;
      XChangeProperty(d_, request.requestor, property, atoms_.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list_.data()), int(list_.size()));
      reply.xselection.property = property;
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  bool wait_for_message(Atom message, XEvent* out) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    while (std::chrono::steady_clock::now() < deadline) {
      // The queue has to be drained before poll: events Xlib has already read would not wake the
      // descriptor. Events that match neither check are dropped, including status messages that
      // arrive while waiting for the finished one.
      while (XPending(d_)) {
        XEvent event{};
        XNextEvent(d_, &event);
        if (event.type == SelectionRequest) answer_selection_request(event.xselectionrequest);
        if (event.type == ClientMessage && event.xclient.message_type == message) {
          if (out) *out = event;
          return true;
        }
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, 100);
    }
    return false;
  }

  Display* d_;
  Atoms atoms_;
  Window target_;
  Window source_ = 0;
  std::string list_;
};

}  // namespace

bool drop_uris(const std::string& display, unsigned long target, int root_x, int root_y,
               const std::vector<std::string>& uris, std::string* error) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    if (error) *error = "X-Server " + display + " nicht erreichbar";
    return false;
  }
  std::string list;
  for (const std::string& uri : uris) list += uri + "\r\n";
  // The temporary Drag dies at the end of this statement, so its window is destroyed before the
  // connection closes.
  bool dropped = Drag(d, target, std::move(list)).run(root_x, root_y, error);
  XCloseDisplay(d);
  return dropped;
}

std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  // The bytes are unsigned so that values from 0x80 up print as two hex digits; a negative char
  // would be widened to eight, too long for `escaped`.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace wl::test
