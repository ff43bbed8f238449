#pragma once
// The tray icon on the desktop's system tray (XEmbed, `_NET_SYSTEM_TRAY_S{screen}`), its hover
// tooltip and its popup menu, plus the hidden top-level window that receives "TarnovelleShowWindow".
//
// `run_x_tray` owns one X connection on the calling thread and returns when asked to stop or when the
// X server is lost. What the icon shows and what a click does come from the `TrayDriver`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl::platform {

// Straight (not premultiplied) 0xAARRGGBB pixels, row by row, `size` x `size`.
struct TrayPicture {
  int size = 0;
  std::vector<std::uint32_t> argb;
};

struct TrayMenuEntry {
  int command = 0;  // 0: a separator
  std::string label;
  bool checked = false;
};

class TrayDriver {
 public:
  virtual ~TrayDriver() = default;
  // Polled once a second: the icon's state number and its tooltip (a change redraws).
  virtual std::pair<int, std::string> state() = 0;
  virtual TrayPicture picture(int state, int size) = 0;
  virtual std::vector<TrayMenuEntry> menu() = 0;
  virtual void menu_chosen(int command) = 0;
  virtual void clicked() = 0;              // left button on the icon
  virtual void show_window_requested() = 0;  // the broadcast reached this process
};

struct TrayBalloon {
  std::string title;
  std::string text;
};

// The handle other threads hold on a running tray loop: ask it to end, or hand it a balloon, which
// the loop sends as a desktop notification or, without a notification service, as the tray
// protocol's own balloon message. Safe from any thread, also before the loop runs.
class TrayControl {
 public:
  TrayControl();
  ~TrayControl();
  TrayControl(const TrayControl&) = delete;
  TrayControl& operator=(const TrayControl&) = delete;
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  void post_balloon(TrayBalloon balloon);
  std::vector<TrayBalloon> take_balloons();
  int wake_fd() const { return pipe_[0]; }

 private:
  void wake();
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TrayBalloon> balloons_;
  int pipe_[2] = {-1, -1};
};

// Runs the tray on the display in DISPLAY. An error when the display cannot be opened; otherwise it
// returns once a stop is requested (the icon has been taken down) or the X server went away.
Result<void> run_x_tray(TrayDriver& driver, TrayControl& control);

// Sends "TarnovelleShowWindow" to every top-level window of class "TarnovelleTray" on DISPLAY;
// the number of windows it went to.
int broadcast_show_window();

}  // namespace wl::platform
