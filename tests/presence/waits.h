#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/clock.h"

namespace wl::test {

// A clock that moves only when the test moves it.
class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(now_ms_.load());
  }
  std::int64_t unix_millis() const override { return 1'700'000'000'000 + now_ms_.load(); }
  void advance(std::chrono::milliseconds by) { now_ms_ += by.count(); }
  std::int64_t now_ms() const { return now_ms_.load(); }

 private:
  std::atomic<std::int64_t> now_ms_{3'600'000};
};

// Polls until the condition holds; false after the bound.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Moves the clock on in small steps until the condition holds; false after the real-time bound.
inline bool advance_until(ManualClock& clock, const std::function<bool()>& done,
                          std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    clock.advance(std::chrono::milliseconds(250));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace wl::test
