// CLIPBOARD selection on a connection of its own: a hidden owner window, one service thread that does
// every X call, and the UTF8_STRING, STRING, TARGETS and INCR conversions.
#include "platform/clipboard/latin1.h"
#include "platform/clipboard/text_clipboard.h"
#include "platform/xconnection/x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; ours is wl::Status
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>


namespace wl {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Texts above this go in INCR chunks of this size: small enough for every server's request limit.
constexpr std::size_t incr_chunk = 64 * 1024;
constexpr std::chrono::milliseconds conversion_timeout{1000};
constexpr std::chrono::milliseconds incr_step_timeout{2000};
constexpr int idle_poll_ms = 200;
constexpr const char* lost_text = "Zwischenablage: X-Anzeige verloren";

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Atoms {
  Atom clipboard, targets, utf8, text, incr, property, timestamp_property;
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        incr(XInternAtom(d, "INCR", False)),
        property(XInternAtom(d, "WL_CLIPBOARD_DATA", False)),
        timestamp_property(XInternAtom(d, "WL_CLIPBOARD_TIME", False)) {}
};

// One INCR delivery to another program in progress.
struct OutgoingIncr {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  std::size_t offset = 0;
};

struct PropertyValue {
  Atom type = None;
  std::string bytes;
  bool ok = false;
};

class X11Clipboard final : public TextClipboard {
 public:
  X11Clipboard(Display* display, std::unique_ptr<std::atomic<bool>> lost, int wake_read, int wake_write)
      : display_(display), lost_(std::move(lost)), atoms_(display), wake_read_(wake_read), wake_write_(wake_write) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    XFlush(display_);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~X11Clipboard() override {
    thread_.request_stop();
    wake();
    thread_.join();
    close(wake_read_);
    close(wake_write_);
  }

  Result<std::optional<std::string>> read_text() override {
    return run<Result<std::optional<std::string>>>([this]() -> Result<std::optional<std::string>> {
      if (lost_->load()) return fail(lost_text);
      return do_read();
    });
  }

  Status write_text(std::string text) override {
    return run<Status>([this, t = std::move(text)]() mutable -> Status {
      if (lost_->load()) return fail(lost_text);
      return do_write(std::move(t));
    });
  }

 private:
  template <class R>
  R run(std::function<R()> task) {
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back([promise, task = std::move(task)] { promise->set_value(task()); });
    }
    wake();
    return future.get();
  }

  void wake() {
    char byte = 1;
    [[maybe_unused]] auto n = write(wake_write_, &byte, 1);
  }

  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      dispatch_pending_events();
      run_tasks();
      wait_readable(idle_poll_ms);
      drain_wake_pipe();
    }
    run_tasks();  // nobody waits forever on a task queued during shutdown
    // Closed on this thread: after a broken link Xlib can only be wound up by the thread that saw it.
    if (!lost_->load()) XDestroyWindow(display_, window_);
    close_x_connection(display_);
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  void drain_wake_pipe() {
    char buffer[64];
    pollfd fd{wake_read_, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && read(wake_read_, buffer, sizeof buffer) > 0) {
    }
  }

  void wait_readable(int timeout_ms) {
    if (lost_->load()) {
      pollfd wake{wake_read_, POLLIN, 0};  // a dead connection would wake us at once, forever
      poll(&wake, 1, timeout_ms);
      return;
    }
    if (XPending(display_) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    poll(fds, 2, timeout_ms);
  }

  void dispatch_pending_events() {
    while (!lost_->load() && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle_event(event);
    }
  }

  // Waits for the first event that `wanted` accepts, serving every other event meanwhile.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted, std::chrono::milliseconds timeout) {
    SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    XFlush(display_);
    for (;;) {
      while (!lost_->load() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (wanted(event)) return event;
        handle_event(event);
      }
      if (lost_->load()) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  void handle_event(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        answer_request(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == atoms_.clipboard) owning_ = false;
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_incr(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }

  // ---- serving our text to other programs ----

  void answer_request(const XSelectionRequestEvent& request) {
    Atom property = request.property == None ? request.target : request.property;
    bool served = owning_ && request.selection == atoms_.clipboard && store_conversion(request, property);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = served ? property : None;
    reply.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  bool store_conversion(const XSelectionRequestEvent& request, Atom property) {
    if (request.target == atoms_.targets) {
      Atom offered[] = {atoms_.targets, atoms_.utf8, atoms_.text, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 4);
      return true;
    }
    if (request.target == atoms_.utf8 || request.target == atoms_.text) {
      store_text(request.requestor, property, atoms_.utf8, own_text_);
      return true;
    }
    if (request.target == XA_STRING) {
      store_text(request.requestor, property, XA_STRING, utf8_to_latin1(own_text_));
      return true;
    }
    return false;
  }

  void store_text(Window requestor, Atom property, Atom type, std::string data) {
    if (data.size() <= incr_chunk) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      return;
    }
    long size = static_cast<long>(data.size());
    XSelectInput(display_, requestor, PropertyChangeMask);
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    std::erase_if(incr_out_, [&](const OutgoingIncr& t) { return t.requestor == requestor && t.property == property; });
    incr_out_.push_back({requestor, property, type, std::move(data), 0});
  }

  // The requestor deleted the property: it wants the next chunk (an empty one ends the delivery).
  void continue_incr(Window window, Atom property) {
    for (auto it = incr_out_.begin(); it != incr_out_.end(); ++it) {
      if (it->requestor != window || it->property != property) continue;
      std::size_t n = std::min(incr_chunk, it->data.size() - it->offset);
      XChangeProperty(display_, window, property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
      it->offset += n;
      if (n == 0) {
        XSelectInput(display_, window, NoEventMask);
        incr_out_.erase(it);
      }
      XFlush(display_);
      return;
    }
  }

  // ---- writing ----

  Status do_write(std::string text) {
    own_text_ = std::move(text);
    Time now = server_time();
    XSetSelectionOwner(display_, atoms_.clipboard, window_, now);
    owning_ = XGetSelectionOwner(display_, atoms_.clipboard) == window_;
    if (!owning_) return fail("Zwischenablage nicht belegbar");
    return {};
  }

  // A server time stamp, learnt from a zero-length property append to our own window.
  Time server_time() {
    XChangeProperty(display_, window_, atoms_.timestamp_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    auto event = wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ &&
                 e.xproperty.atom == atoms_.timestamp_property;
        },
        conversion_timeout);
    return event ? event->xproperty.time : CurrentTime;
  }

  // ---- reading ----

  Result<std::optional<std::string>> do_read() {
    Window owner = XGetSelectionOwner(display_, atoms_.clipboard);
    if (owner == None) return std::optional<std::string>{};
    if (owner == window_ && owning_) return std::optional<std::string>{own_text_};
    auto utf8 = convert(atoms_.utf8);
    if (!utf8.ok()) return utf8.error();
    if (utf8->has_value()) return utf8;
    auto latin1 = convert(XA_STRING);
    if (!latin1.ok() || !latin1->has_value()) return latin1;
    return std::optional<std::string>{latin1_to_utf8(**latin1)};
  }

  // Asks the owner for one target; none when it refuses that target.
  Result<std::optional<std::string>> convert(Atom target) {
    XDeleteProperty(display_, window_, atoms_.property);
    XConvertSelection(display_, atoms_.clipboard, target, atoms_.property, window_, CurrentTime);
    auto notify = wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                 e.xselection.selection == atoms_.clipboard;
        },
        conversion_timeout);
    if (!notify) return fail("Zwischenablage antwortet nicht");
    if (notify->xselection.property == None) return std::optional<std::string>{};
    PropertyValue value = take_property();
    if (!value.ok) return fail("Zwischenablage nicht lesbar");
    if (value.type == atoms_.incr) return receive_incr();
    if (value.type != target && !(target == atoms_.utf8 && value.type == XA_STRING)) return std::optional<std::string>{};
    if (value.type == XA_STRING && target == atoms_.utf8) return std::optional<std::string>{latin1_to_utf8(value.bytes)};
    return std::optional<std::string>{std::move(value.bytes)};
  }

  Result<std::optional<std::string>> receive_incr() {
    std::string text;
    for (;;) {
      auto event = wait_for(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == atoms_.property &&
                   e.xproperty.state == PropertyNewValue;
          },
          incr_step_timeout);
      if (!event) return fail("Zwischenablage: Uebertragung abgebrochen");
      PropertyValue chunk = take_property();
      if (!chunk.ok) return fail("Zwischenablage nicht lesbar");
      if (chunk.bytes.empty()) return std::optional<std::string>{std::move(text)};
      text += chunk.bytes;
    }
  }

  // Reads and deletes our property; the deletion also asks an INCR sender for its next chunk.
  PropertyValue take_property() {
    PropertyValue value;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, atoms_.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
      return value;
    }
    value.ok = true;
    value.type = type;
    if (data) {
      std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      value.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    XFlush(display_);
    return value;
  }

  Display* display_;
  std::unique_ptr<std::atomic<bool>> lost_;  // set by Xlib when the server goes away
  Atoms atoms_;
  Window window_ = None;
  int wake_read_;
  int wake_write_;
  std::string own_text_;
  bool owning_ = false;
  std::list<OutgoingIncr> incr_out_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::jthread thread_;
};

}  // namespace

Result<std::unique_ptr<TextClipboard>> open_x11_clipboard(const std::string& display_name) {
  auto lost = std::make_unique<std::atomic<bool>>(false);
  std::optional<XConnection> connection = open_x_connection(display_name, *lost);
  if (!connection) return fail("Zwischenablage: X-Anzeige nicht erreichbar");
  Display* display = connection->display;
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { XSetErrorHandler(ignore_x_errors); });
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    close_x_connection(display);
    return fail("Zwischenablage: kein Weckkanal");
  }
  return std::unique_ptr<TextClipboard>(std::make_unique<X11Clipboard>(display, std::move(lost), pipe_fds[0], pipe_fds[1]));
}

}  // namespace wl
