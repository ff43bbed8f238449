// The sync thread on a stepped clock: the first sync at once, sync-now within one check, timed syncs
// 20 s after the end of the last, a wall clock set back, and the account token taken over later.
#include <gtest/gtest.h>

#include "base/files.h"
#include "freunde/friends_fixture.h"
#include "freunde/friends_state.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Runs the real loop on its own thread, but on a clock that moves only when a test steps it. The
// tests count the loop's sleeps of 500 ms each, so 40 sleeps are 20 s.
struct SyncLoopTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  test::SteppedClock clock;
  test::RecordedRelay relay{clock};
  // Read inside the post on the loop's thread. Tests change it only while the loop is held in a
  // sleep.
  std::chrono::milliseconds call_duration{0};
  ThreadStarter starter = start_detached_thread;
  std::shared_ptr<FriendsState> slot;

  SyncLoopTest() { env.set("TN_CONFIG", dir.path().string()); }
  // The clock is released first: nobody steps it any more, and a loop asleep on it could not
  // notice the stop. The post uses this fixture's members, so the loop must not outlive them.
  ~SyncLoopTest() override {
    clock.run_freely();
    if (slot) slot->stop_sync_loop();
  }

  FriendsSetup setup() {
    FriendsSetup s;
    s.relay_address = "wss://relay.invalid/tn/ws";
    s.device_credential = "c";
    s.device_name = "n";
    s.clock = &clock;
    auto recorded = relay.post();
    // The relay records the call at its starting time, and only then does the clock move on. To
    // the loop it looks like a call that took call_duration.
    s.post = [this, recorded](std::string_view relay_address, std::string_view action, json body) {
      auto reply = recorded(relay_address, action, std::move(body));
      clock.advance(call_duration);
      return reply;
    };
    s.start_thread = starter;
    return s;
  }
  std::shared_ptr<FriendsState> start(std::optional<Session> session = std::nullopt) {
    return FriendsState::start(slot, session, [this] { return setup(); });
  }
  std::size_t calls() const { return relay.calls().size(); }
};

TEST_F(SyncLoopTest, FirstSyncAtOnceThenTwentySecondsAfterTheLastEnded) {
  start();
  ASSERT_TRUE(clock.wait_for_sleep(1));
  ASSERT_EQ(calls(), 1u);
  const auto t0 = relay.calls()[0].at;
  // 39 sleeps are 19.5 s, one check before the next sync is due.
  ASSERT_TRUE(clock.run_until_sleep(39));
  EXPECT_EQ(calls(), 1u);
  call_duration = 3s;  // the next call takes 3 s; the one after follows 20 s after its end
  ASSERT_TRUE(clock.run_until_sleep(40));
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(relay.calls()[1].at - t0, 20s);
  call_duration = 0s;
  ASSERT_TRUE(clock.run_until_sleep(79));
  EXPECT_EQ(calls(), 2u);
  ASSERT_TRUE(clock.run_until_sleep(80));
  ASSERT_EQ(calls(), 3u);
  // 20 s to the second call, 3 s for that call and 20 s after its end. Counting from its start
  // would give 40 s.
  EXPECT_EQ(relay.calls()[2].at - t0, 43s);
  EXPECT_EQ(slot->results()->snapshot().size(), 3u);
}

TEST_F(SyncLoopTest, SyncNowIsServedAtTheNextCheck) {
  start();
  ASSERT_TRUE(clock.wait_for_sleep(1));
  const auto t0 = relay.calls().at(0).at;
  slot->sync_now()->store(true);
  ASSERT_TRUE(clock.run_until_sleep(1));
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(relay.calls()[1].at - t0, 500ms);
  // The loop clears the flag when it serves it; otherwise each of the next checks would sync
  // again.
  EXPECT_FALSE(slot->sync_now()->load());
  ASSERT_TRUE(clock.run_until_sleep(5));
  EXPECT_EQ(calls(), 2u);
}

TEST_F(SyncLoopTest, WallClockSetBackDoesNotStopTimedSyncs) {
  start();
  ASSERT_TRUE(clock.wait_for_sleep(1));
  // If the due time were kept in wall clock time, the next sync would now be a day away instead of
  // 20 s.
  clock.set_unix_millis(clock.unix_millis() - 24LL * 3600 * 1000);
  ASSERT_TRUE(clock.run_until_sleep(40));
  EXPECT_EQ(calls(), 2u);
}

TEST_F(SyncLoopTest, TokenOfALaterSignInOrSignOutReachesTheRelay) {
  // The blanks and the tab around the token must be gone before it is sent.
  start(Session{"anna", "  tok1 \t", 0});
  ASSERT_TRUE(clock.wait_for_sleep(1));
  EXPECT_TRUE(slot->has_account());
  EXPECT_EQ(relay.calls().at(0).body.value("token", ""), "tok1");

  start(Session{"anna", "tok1", 0});  // the same token: nothing to do
  // The loop is held in its sleep, so a flag raised by start() would still be visible here.
  EXPECT_FALSE(slot->sync_now()->load());

  // A new token makes start() ask for a sync, so the relay hears of it at the next check and not
  // up to 20 s later.
  start(Session{"bert", "tok2", 0});
  ASSERT_TRUE(clock.run_until_sleep(1));
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(relay.calls()[1].body.value("token", ""), "tok2");

  start(std::nullopt);
  EXPECT_FALSE(slot->has_account());
  ASSERT_TRUE(clock.run_until_sleep(2));
  ASSERT_EQ(calls(), 3u);
  EXPECT_FALSE(relay.calls()[2].body.contains("token"));
}

TEST_F(SyncLoopTest, StartBuildsOnceAndKeepsTheHandle) {
  auto first = start();
  auto second = start();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->loop_started());
}

TEST_F(SyncLoopTest, RefusedThreadIsLoggedAndTriedAgain) {
  int attempts = 0;
  starter = [&attempts](std::function<void()> body) {
    if (++attempts == 1) return false;
    return start_detached_thread(std::move(body));
  };
  start();
  // The state exists and can be used although its loop is not running.
  EXPECT_FALSE(slot->loop_started());
  EXPECT_NE(read_file(dir / "capture.log").value_or("").find("Abgleich-Thread nicht gestartet"), std::string::npos);
  // The slot is already filled, so this call only makes up for the missing thread.
  start();
  EXPECT_TRUE(slot->loop_started());
  ASSERT_TRUE(clock.wait_for_sleep(1));
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace wl
