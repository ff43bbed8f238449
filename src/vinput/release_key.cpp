/*
 * Turns release-key presses into a message for the host and a signal in the shared state. The
 * attached state and the press history each have their own mutex, and the capture flag is atomic.
 */
#include "vinput/release_key.h"

#include <algorithm>

#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {

void ReleaseKeyHook::attach(std::shared_ptr<SharedHostState> shared) {
  std::lock_guard lock(shared_mutex_);
  shared_ = std::move(shared);
}

bool ReleaseKeyHook::attach_once(std::shared_ptr<SharedHostState> shared) {
  std::lock_guard lock(shared_mutex_);
  if (shared_) return false;
  shared_ = std::move(shared);
  return true;
}

std::shared_ptr<SharedHostState> ReleaseKeyHook::shared_host() const {
  std::lock_guard lock(shared_mutex_);
  return shared_;
}

void ReleaseKeyHook::handle_release_key(std::chrono::steady_clock::time_point now) {
  auto shared = shared_host();
  if (!shared || !shared->viewer_connected.load()) return;
  // The exchange lets only the first press after capture was turned on send the command.
  if (capture_.exchange(false)) shared->send_to_session(WireMessage{wire::SpecialKey{6}});
  std::size_t earlier = 0;
  {
    std::lock_guard lock(presses_mutex_);
    // A press time later than now counts as just pressed.
    std::erase_if(presses_, [&](auto pressed) { return now > pressed && now - pressed >= press_window; });
    earlier = presses_.size();
    presses_.push_back(now);
    // Presses at 0, 0.6 and 1.2 s find 0, 1 and 2 earlier ones and signal 1, 1 and 2. Clearing
    // then makes a fourth press count as a first.
    if (earlier >= 2) presses_.clear();
  }
  shared->host_key_signal.store(earlier >= 2 ? 2 : 1);
}

ReleaseKeyHook& release_key_hook() {
  static ReleaseKeyHook hook;
  return hook;
}

void handle_release_key() { release_key_hook().handle_release_key(std::chrono::steady_clock::now()); }

}  // namespace wl
