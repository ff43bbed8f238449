// The viewer's host key: Right Ctrl releases keyboard capture, three presses within 1.5 s end the session.
#include "vinput/release_key.h"

#include <gtest/gtest.h>

#include "input/fake_devices.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

using test::RecordingOutbox;

// Starts with a connected viewer and a registered outbox, the state in which a press takes effect.
// Times are offsets from t0, so no test has to sleep.
struct ReleaseKey : ::testing::Test {
  SharedHost shared = std::make_shared<SharedHostState>();
  std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
  ReleaseKeyHook hook;
  Time t0 = std::chrono::steady_clock::now();

  void SetUp() override {
    shared->session_outbox.set(outbox);
    shared->viewer_connected.store(true);
    hook.attach(shared);
  }
  int press_at(std::chrono::milliseconds at) {
    hook.handle_release_key(t0 + at);
    // Reads and clears the signal in one step, so the next press can't be credited with this one's
    // value.
    return shared->host_key_signal.exchange(0);
  }
};

TEST_F(ReleaseKey, FirstPressReleasesCaptureAndTellsTheHost) {
  hook.set_capture(true);
  EXPECT_EQ(press_at(0ms), 1);
  EXPECT_FALSE(hook.capture());
  EXPECT_EQ(outbox->taken(), std::vector<WireMessage>{wire::SpecialKey{6}});
  EXPECT_EQ(press_at(100ms), 1);
  EXPECT_EQ(outbox->taken().size(), 1u) << "capture was already off";
}

// Signal 2 needs three presses inside 1500 ms: 0, 700, 1400 span 1400 and count, 0, 800, 1600 span
// 1600 and don't. After a 2 the count starts over: in the third case 400, 1400, 1500 would fit the
// window, yet 1500 yields 1.
TEST_F(ReleaseKey, PressSequences) {
  struct Case {
    std::vector<int> at_ms;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {{0, 700, 1400}, {1, 1, 2}},
      {{0, 800, 1600}, {1, 1, 1}},
      {{0, 400, 1400, 1500}, {1, 1, 2, 1}},
      {{0, 1500, 1600}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    // A new hook for each case, because all cases reuse t0 and earlier presses would otherwise
    // count.
    ReleaseKeyHook fresh;
    fresh.attach(shared);
    std::vector<int> signals;
    for (int at : c.at_ms) {
      fresh.handle_release_key(t0 + std::chrono::milliseconds(at));
      signals.push_back(shared->host_key_signal.exchange(0));
    }
    EXPECT_EQ(signals, c.signals) << c.at_ms.back();
  }
}

TEST_F(ReleaseKey, NothingHappensWithoutAConnectedSession) {
  shared->viewer_connected.store(false);
  hook.set_capture(true);
  EXPECT_EQ(press_at(0ms), 0);
  EXPECT_TRUE(hook.capture());
  EXPECT_TRUE(outbox->taken().empty());
  // A hook that was never attached has no host state to consult, and must likewise leave capture
  // on.
  ReleaseKeyHook unattached;
  unattached.set_capture(true);
  unattached.handle_release_key(t0);
  EXPECT_TRUE(unattached.capture());
}

}  // namespace
}  // namespace wl
