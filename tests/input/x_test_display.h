#pragma once
// A private Xvfb for one test binary and a small client window that records what arrives at it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wl::test {

class XvfbServer {
 public:
  explicit XvfbServer(const std::string& geometry = "1920x1080x24") {
    for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) {
      int number = 200 + (::getpid() * 7 + attempt * 13) % 700;
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      start(number, geometry);
    }
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }

 private:
  void start(int number, const std::string& geometry) {
    std::string display = ":" + std::to_string(number);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return;
    for (int i = 0; i < 200; ++i) {
      if (Display* d = XOpenDisplay(display.c_str())) {
        XCloseDisplay(d);
        pid_ = pid;
        name_ = display;
        return;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // lost the race for the number
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  std::string name_;
};

struct SeenEvent {
  int type = 0;                 // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  unsigned long keysym = 0;     // key events: level-0 keysym of the key
  unsigned int button = 0;      // button events
  int x = 0, y = 0;             // root position
};

// A full-screen window holding the keyboard focus, recording its input on a thread of its own.
class RecordingWindow {
 public:
  explicit RecordingWindow(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) return;
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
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
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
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
          seen.keysym = XLookupKeysym(&event.xkey, 0);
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

  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_;
};

}  // namespace wl::test
