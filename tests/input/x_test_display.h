#pragma once
// A small client window that records the input that arrives at it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/xserver/x_server.h"

namespace wl::test {

// One private X server of width x height for all tests of a suite; tests skip when none can be had.
template <std::uint32_t width, std::uint32_t height>
class XServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XServer::start({width, height}, &why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "kein X-Server: " << why_;
  }
  static const std::string& display() { return server_->display(); }

  static inline XServer* server_ = nullptr;
  static inline std::string why_;
};

// The CLIPBOARD text as another program (xclip) reads it from `display`.
inline std::string xclip_read(const std::string& display, const std::string& target = "UTF8_STRING") {
  std::string command = "DISPLAY=" + display + " xclip -o -selection clipboard -t " + target + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Another program (xclip) copies `text` on `display`.
inline void xclip_copy(const std::string& display, const std::string& text) {
  std::string command = "DISPLAY=" + display + " xclip -i -selection clipboard >/dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), pipe);
  ::pclose(pipe);
}

struct SeenEvent {
  int type = 0;                 // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  unsigned long keysym = 0;     // key events: level-0 keysym of the key
  unsigned int button = 0;      // button events
  int x = 0, y = 0;             // root position
};

// Where a small recording window goes instead: inside `parent` (another client's window) at x, y of
// it. It takes no focus; keys reach it while the pointer is over it and the focus is on `parent`.
struct RecordingPlace {
  Window parent = 0;
  int x = 0, y = 0;
  unsigned width = 1, height = 1;
};

// A full-screen window holding the keyboard focus, recording its input on a thread of its own.
class RecordingWindow {
 public:
  explicit RecordingWindow(const std::string& display_name, const std::optional<RecordingPlace>& place = std::nullopt) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) return;
    int screen = DefaultScreen(display_);
    window_ = place ? XCreateSimpleWindow(display_, place->parent, place->x, place->y, place->width, place->height, 0, 0, 0)
                    : XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                          DisplayHeight(display_, screen), 0, 0, 0);
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask);
    XMapRaised(display_, window_);
    XFlush(display_);
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify) break;
    }
    if (!place) XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { record(); });
  }
  ~RecordingWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Waits until `done` holds for the events seen so far.
  bool wait_until(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  std::vector<SeenEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void record() {
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        SeenEvent seen{event.type};
        if (event.type == MappingNotify) {
          XRefreshKeyboardMapping(&event.xmapping);
          continue;
        }
        if (event.type == KeyPress || event.type == KeyRelease) {
          seen.keysym = current_keysym(event.xkey.keycode);
        } else if (event.type == ButtonPress || event.type == ButtonRelease) {
          seen.button = event.xbutton.button;
        } else if (event.type == MotionNotify) {
          seen.x = event.xmotion.x_root;
          seen.y = event.xmotion.y_root;
        } else {
          continue;
        }
        std::lock_guard lock(mutex_);
        events_.push_back(seen);
        changed_.notify_all();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Asked of the server at once: a temporarily mapped keycode is judged by its mapping of this moment,
  // not by a client-side copy that may lag behind.
  unsigned long current_keysym(unsigned int keycode) {
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(keycode), 1, &per_code);
    unsigned long keysym = syms && per_code > 0 ? syms[0] : 0;
    if (syms) XFree(syms);
    return keysym;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_;
};

}  // namespace wl::test
