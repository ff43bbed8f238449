// The service-state worker: a refresh never waits for the check, each answer is handed out once and
// requests made while a check runs fold into one more check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/service_state.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// A check that blocks until the test lets it go and counts its runs.
struct HeldCheck {
  std::mutex mutex;
  std::condition_variable changed;
  int released = 0;
  int started = 0;
  bool answer = true;

  bool run() {
    std::unique_lock lock(mutex);
    const int mine = ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return released >= mine; });
    return answer;
  }
  void release_one() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  bool wait_started(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return started >= count; });
  }
};

std::optional<bool> wait_answer(ServiceStateWatch& watch) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto answer = watch.take_answer()) return answer;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

TEST(ServiceStateWatch, RefreshReturnsWhileTheCheckRunsAndTheAnswerComesOnce) {
  HeldCheck check;
  ServiceStateWatch watch([&] { return check.run(); });
  EXPECT_FALSE(watch.take_answer());

  watch.refresh();
  ASSERT_TRUE(check.wait_started(1));
  EXPECT_FALSE(watch.take_answer());  // still running
  watch.refresh();
  watch.refresh();  // both fold into one more check
  check.release_one();
  EXPECT_EQ(wait_answer(watch), true);
  EXPECT_FALSE(watch.take_answer());

  ASSERT_TRUE(check.wait_started(2));
  {
    std::lock_guard lock(check.mutex);
    check.answer = false;
  }
  check.release_one();
  EXPECT_EQ(wait_answer(watch), false);
  {
    std::lock_guard lock(check.mutex);
    EXPECT_EQ(check.started, 2);
    check.released = 100;  // lets a stray third check end at once
  }
  check.changed.notify_all();
}

}  // namespace
}  // namespace wl
