#pragma once
// Shared helpers of the friends tests: a settable clock for the loop and a state whose relay call is
// a recorded function.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "freunde/friends_state.h"

namespace wl::test {

// Time moves only when told: by the test, or by the loop's sleep, which waits until the test lets
// one more pass go (or runs freely once the test is done).
class SteppedClock final : public LoopClock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(lock_);
    return std::chrono::steady_clock::time_point(steady_);
  }
  std::int64_t unix_millis() const override {
    std::lock_guard lock(lock_);
    return unix_ms_;
  }
  void sleep_for(std::chrono::milliseconds d) const override {
    std::unique_lock lock(lock_);
    const int mine = ++sleeps_begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return free_ || released_ >= mine; });
    steady_ += d;
    unix_ms_ += d.count();
    changed_.notify_all();
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(lock_);
    steady_ += d;
    unix_ms_ += d.count();
  }
  void set_unix_millis(std::int64_t ms) {
    std::lock_guard lock(lock_);
    unix_ms_ = ms;
  }
  // Waits until the loop sleeps for the n-th time (counted from 1), with a generous bound.
  bool wait_for_sleep(int n) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_begun_ >= n; });
  }
  int sleeps() const {
    std::lock_guard lock(lock_);
    return sleeps_begun_;
  }
  // Lets the loop's sleeps up to the n-th end, and waits until it sleeps the (n+1)-th time: each
  // pass from there to here has run completely.
  bool run_until_sleep(int n) {
    {
      std::lock_guard lock(lock_);
      released_ = n;
      changed_.notify_all();
    }
    return wait_for_sleep(n + 1);
  }
  void run_freely() {
    std::lock_guard lock(lock_);
    free_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable std::chrono::steady_clock::duration steady_{std::chrono::hours(1000)};
  mutable std::int64_t unix_ms_ = 1'750'000'000'000;
  mutable int sleeps_begun_ = 0;
  int released_ = 0;
  bool free_ = false;
};

// One recorded relay call.
struct PostCall {
  std::string action;
  nlohmann::json body;
  std::chrono::steady_clock::time_point at;
};

// A relay stand-in as a function: answers with `answer` (or `failure` when set) and records each call.
class RecordedRelay {
 public:
  explicit RecordedRelay(const LoopClock& clock) : clock_(clock) {}
  FriendsPost post() {
    return [this](std::string_view, std::string_view action, nlohmann::json body) -> Result<nlohmann::json> {
      std::lock_guard lock(lock_);
      calls_.push_back({std::string(action), std::move(body), clock_.steady_now()});
      if (failure_) return fail(*failure_);
      return answer_;
    };
  }
  void answer(nlohmann::json value) {
    std::lock_guard lock(lock_);
    answer_ = std::move(value);
    failure_.reset();
  }
  void fail_with(std::string text) {
    std::lock_guard lock(lock_);
    failure_ = std::move(text);
  }
  std::vector<PostCall> calls() const {
    std::lock_guard lock(lock_);
    return calls_;
  }

 private:
  const LoopClock& clock_;
  mutable std::mutex lock_;
  nlohmann::json answer_ = nlohmann::json::object({{"ok", true}});
  std::optional<std::string> failure_;
  std::vector<PostCall> calls_;
};

// Thread bodies a state starts, kept until the test runs them (the sync loop's is dropped by start()).
class QueuedThreads {
 public:
  ThreadStarter starter() {
    return [this](std::function<void()> body) {
      bodies_.push_back(std::move(body));
      return true;
    };
  }
  std::size_t size() const { return bodies_.size(); }
  bool empty() const { return bodies_.empty(); }
  void clear() { bodies_.clear(); }
  void run_all() {
    auto bodies = std::move(bodies_);
    bodies_.clear();
    for (auto& body : bodies) body();
  }

 private:
  std::vector<std::function<void()>> bodies_;
};

// Starts the window's friends state in the slot on the recorded relay, with its threads queued and
// its sync loop never run.
inline std::shared_ptr<FriendsState> start_recorded_friends(std::shared_ptr<FriendsState>& slot,
                                                            const std::optional<Session>& session,
                                                            const LoopClock& clock, RecordedRelay& relay,
                                                            QueuedThreads& threads, std::string device_name) {
  auto state = FriendsState::start(slot, session, [&] {
    FriendsSetup s;
    s.relay_address = "ws://127.0.0.1:9";
    s.device_credential = std::string(64, 'a');
    s.device_name = std::move(device_name);
    s.clock = &clock;
    s.post = relay.post();
    s.start_thread = threads.starter();
    return s;
  });
  threads.clear();
  return state;
}

}  // namespace wl::test
