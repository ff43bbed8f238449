/*
 * Pins down the lifetime rules of the state a host session shares: cells that start at known
 * values and live as long as a stop flag taken from them, and a queue that closes according to its
 * sender and receiver handles.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hostside/capture_rect.h"
#include "hostside/input_queue.h"
#include "hostside/session_cells.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

TEST(SessionCells, StartAtTheirInitialValues) {
  SharedSessionCells cells = new_session_cells();
  EXPECT_FALSE(cells->stop_flag.load());
  EXPECT_EQ(cells->session_mode.load(), 0);
  EXPECT_EQ(cells->monitor_choice.load(), 0);
  EXPECT_FALSE(cells->key_frame_request.load());
  EXPECT_FALSE(cells->h264_allowed.load());
  EXPECT_EQ(new_capture_rect()->get(), (CaptureRect{0, 0, 1920, 1080}));
}

TEST(SessionCells, StopFlagAloneKeepsTheCellsAndSeesTheStop) {
  SharedSessionCells cells = new_session_cells();
  auto flag = shared_stop_flag(cells);
  HostSessionCells* raw = cells.get();
  // Drops the only direct handle, so raw stays valid below only because the flag shares ownership
  // of the whole cells.
  cells.reset();
  EXPECT_FALSE(flag->load());
  stop_session_cells(*raw);  // still alive through the flag
  EXPECT_TRUE(flag->load());
}

TEST(ThreadQueue, KeepsOrderAndClosesWhenEverySenderIsGone) {
  auto [sender, receiver] = make_thread_queue<std::string>();
  // A copy counts as a sender of its own: the resets below take the count from 2 to 1 to 0, and
  // closing also needs an empty queue.
  auto second = sender;
  EXPECT_TRUE(sender.push("a"));
  EXPECT_TRUE(second.push("b"));
  sender.reset();
  EXPECT_FALSE(receiver.closed());  // one sender left, items waiting
  EXPECT_EQ(receiver.pop_for(0ms), "a");
  second.reset();
  EXPECT_FALSE(receiver.closed());  // "b" is still there
  EXPECT_EQ(receiver.pop_for(0ms), "b");
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(receiver.pop_for(1s), std::nullopt);  // returns at once when closed
}

TEST(ThreadQueue, WaitingReceiverWakesForAnItemFromAnotherThread) {
  auto [sender, receiver] = make_thread_queue<int>();
  std::jthread producer([s = sender] {
    std::this_thread::sleep_for(20ms);
    s.push(7);
  });
  // The push comes after about 20 ms; 10 s is only slack for a slow machine.
  EXPECT_EQ(receiver.pop_for(10s), 7);
}

TEST(ThreadQueue, PushFailsOnceTheReceiverHasGone) {
  auto [sender, receiver] = make_thread_queue<int>();
  EXPECT_TRUE(sender.push(1));
  receiver.close();
  EXPECT_FALSE(sender.push(2));
  // A default-built sender has no queue, and its push must report failure too.
  ThreadQueueSender<int> empty;
  EXPECT_FALSE(empty.push(3));
}

}  // namespace
}  // namespace wl
