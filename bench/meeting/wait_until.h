#pragma once
// The meeting benchmarks wait for media to flow before they measure.
#include <chrono>
#include <thread>

namespace wl::bench {

// Polls `condition` until it holds (true) or `bound` has passed (false).
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds bound,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace wl::bench
