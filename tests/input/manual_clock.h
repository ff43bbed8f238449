#pragma once
#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace wl::test {

// A clock that moves only when the test says so.
class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return now_.load(); }
  std::int64_t unix_millis() const override { return 0; }
  void advance(std::chrono::milliseconds step) { now_.store(now_.load() + step); }

 private:
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
};

}  // namespace wl::test
