#pragma once
// A small injectable clock for code that waits on long time-outs, so tests can run them quickly.
#include <chrono>
#include <cstdint>

namespace wl {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Milliseconds since 1970-01-01 UTC (may be negative when the clock is before 1970).
  virtual std::int64_t unix_millis() const = 0;
};

// The real clocks of the machine.
const Clock& system_clock();

}  // namespace wl
