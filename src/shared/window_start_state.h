#pragma once
// Whether the home window came up: one decision shared by the window start, its start watchdog and
// the window's frames. Pending turns into up (a frame was drawn) or given up (the process goes on
// without a window), exactly once, so only one thread ever reports and runs the host loop.
#include <atomic>

namespace wl {

class WindowStartState {
 public:
  enum class Phase { Pending, Up, GivenUp };

  // A frame is drawn: pending becomes up. False once the start was given up: that window closes.
  bool note_frame();
  // The watchdog's deadline passed: pending becomes given up. True when this call decided.
  bool give_up_if_pending();
  // Every window attempt failed: anything but given up becomes given up. True when this call decided.
  bool give_up();

  bool window_alive() const { return phase_.load() == Phase::Up; }
  bool window_given_up() const { return phase_.load() == Phase::GivenUp; }

 private:
  std::atomic<Phase> phase_{Phase::Pending};
};

// The process-wide state of the home window.
WindowStartState& window_start_state();

}  // namespace wl
