#include "base/detached_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wl {
namespace {

using namespace std::chrono_literals;

// A thread holding its ticket keeps the wait from succeeding; the wait ends once the ticket's holder is done.
TEST(DetachedThreads, TheWaitLastsUntilEveryTicketIsReturned) {
  ASSERT_TRUE(wait_for_detached_threads(0ms));
  std::atomic<bool> go_on{false};
  std::thread([&go_on, ticket = DetachedThreadTicket()]() mutable {
    DetachedThreadTicket held = std::move(ticket);
    while (!go_on) std::this_thread::sleep_for(1ms);
  }).detach();
  EXPECT_FALSE(wait_for_detached_threads(50ms));
  go_on = true;
  EXPECT_TRUE(wait_for_detached_threads(10s));
}

// Moving a ticket passes it on; only the last holder returns it.
TEST(DetachedThreads, AMovedTicketIsReturnedOnce) {
  {
    DetachedThreadTicket first;
    DetachedThreadTicket second = std::move(first);
    EXPECT_FALSE(wait_for_detached_threads(0ms));
  }
  EXPECT_TRUE(wait_for_detached_threads(0ms));
  DetachedThreadTicket third;
  EXPECT_FALSE(wait_for_detached_threads(0ms));
}

}  // namespace
}  // namespace wl
