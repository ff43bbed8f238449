#pragma once
// The viewer's host key of keyboard capture: Right Ctrl gives the keyboard back and lets the host
// release everything; three presses within 1.5 s ask the window to end the session.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace wl {

struct SharedHostState;

class ReleaseKeyHook {
 public:
  static constexpr std::chrono::milliseconds press_window{1500};

  // Set once the keyboard hook is up.
  void attach(std::shared_ptr<SharedHostState> shared);
  // Keeps the first session ever attached; false when one was there already.
  bool attach_once(std::shared_ptr<SharedHostState> shared);
  std::shared_ptr<SharedHostState> session() const { return shared_host(); }
  // The viewer side turns capture on whenever it starts keyboard capture.
  void set_capture(bool on) { capture_.store(on); }
  bool capture() const { return capture_.load(); }
  // Clears the capture; true when it was set.
  bool take_capture() { return capture_.exchange(false); }

  // One non-injected key-down of Right Ctrl at `now`.
  void handle_release_key(std::chrono::steady_clock::time_point now);

 private:
  std::shared_ptr<SharedHostState> shared_host() const;

  mutable std::mutex shared_mutex_;
  std::shared_ptr<SharedHostState> shared_;
  std::atomic<bool> capture_{false};
  std::mutex presses_mutex_;
  std::vector<std::chrono::steady_clock::time_point> presses_;
};

// The process-wide hook state used by the keyboard hook.
ReleaseKeyHook& release_key_hook();

// Called by the keyboard hook for every non-injected Right Ctrl key-down.
void handle_release_key();

}  // namespace wl
