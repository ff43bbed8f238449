/*
 * Runs a slow check on one worker, which sleeps until refresh or the destructor sets a flag and
 * leaves its result for take_answer.
 */
#include "service/service_state.h"

#include <utility>

namespace wl {

ServiceStateWatch::ServiceStateWatch(std::function<bool()> check)
    : check_(std::move(check)), worker_([this] { run(); }) {}

ServiceStateWatch::~ServiceStateWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();  // at most one check still running
}

void ServiceStateWatch::refresh() {
  {
    std::lock_guard lock(mutex_);
    wanted_ = true;
  }
  wake_.notify_one();
}

std::optional<bool> ServiceStateWatch::take_answer() {
  std::lock_guard lock(mutex_);
  return std::exchange(answer_, std::nullopt);
}

void ServiceStateWatch::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    // Unlocked so that callers do not wait for the check; wanted_ is already cleared, so a refresh
    // meanwhile causes another round.
    lock.unlock();
    const bool running = check_();
    lock.lock();
    answer_ = running;
  }
}

}  // namespace wl
