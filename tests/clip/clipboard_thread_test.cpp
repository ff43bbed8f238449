// The viewer's clipboard thread between the session's fields and a recording clipboard.
#include "viewer/clipboard_thread.h"

#include <thread>

#include <gtest/gtest.h>

#include "input/fake_devices.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

using test::RecordingOutbox;

// The test body plays the session: it sets fields in shared and looks at outbox and clip, while
// the thread under test works on the same objects. The clipboard log is touched from both threads,
// hence its mutex.
struct ClipboardThread : ::testing::Test {
  SharedHost shared = std::make_shared<SharedHostState>();
  std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
  std::shared_ptr<test::ClipboardLog> clip = std::make_shared<test::ClipboardLog>();
  // Declared last so that it is destroyed, and thereby joined, before the fields its lambda
  // reaches through this.
  std::jthread thread;

  // The connected flag must be set before the thread starts, because the thread ends once it reads
  // false. Text set before this call is what the first read finds.
  void start() {
    shared->session_outbox.set(outbox);
    shared->viewer_connected.store(true);
    thread = std::jthread([this] {
      clipboard_sync_thread(shared, ClipboardWatch(std::make_unique<test::FakeClipboard>(clip)), 5ms);
    });
  }
  void TearDown() override {
    // The flag has to fall before the join, which would otherwise wait forever. A test may have
    // joined already, hence the check.
    shared->viewer_connected.store(false);
    if (thread.joinable()) thread.join();
  }
  void set_local(const std::string& text) {
    std::lock_guard lock(clip->mutex);
    clip->content = text;
  }
  // Returns a copy made under the lock, so callers can look at it while the thread goes on
  // writing.
  std::vector<std::string> writes() {
    std::lock_guard lock(clip->mutex);
    return clip->writes;
  }
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(ClipboardThread, SendsTheCurrentTextAtOnceAndWritesTheHostsText) {
  set_local("beim Start");
  start();
  // Asserted, not expected, because the next line takes element 0.
  ASSERT_TRUE(eventually([&] { return !outbox->taken().empty(); }));
  EXPECT_EQ(outbox->taken()[0], WireMessage{wire::ClipboardText{"beim Start"}});
  shared->remote_clipboard.set(std::string("vom Host"));
  ASSERT_TRUE(eventually([&] { return !writes().empty(); }));
  EXPECT_EQ(writes(), std::vector<std::string>{"vom Host"});
  std::this_thread::sleep_for(1300ms);  // two more reads of the clipboard
  EXPECT_EQ(outbox->taken().size(), 1u) << "the host's text is not sent back";
  set_local("neu kopiert");
  ASSERT_TRUE(eventually([&] { return outbox->taken().size() == 2; }));
  EXPECT_EQ(outbox->taken()[1], WireMessage{wire::ClipboardText{"neu kopiert"}});
}

TEST_F(ClipboardThread, WithSyncOffNothingIsWrittenOrSentButTheThreadRuns) {
  shared->clipboard_sync.store(false);
  set_local("lokal");
  start();
  shared->remote_clipboard.set(std::string("vom Host"));
  // An empty field shows that the thread took the text; the checks that follow then prove it was
  // dropped, not merely still waiting.
  ASSERT_TRUE(eventually([&] { return !shared->remote_clipboard.get().has_value(); })) << "taken and discarded";
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(outbox->taken().empty());
  {
    std::lock_guard lock(clip->mutex);
    // The local clipboard is read even with sync off; only the sending is held back.
    EXPECT_GE(clip->reads, 1);
  }
}

TEST_F(ClipboardThread, EndsWhenTheSessionIsNoLongerConnected) {
  start();
  // Lets the thread get into its loop, so that the time measured is that of leaving it.
  std::this_thread::sleep_for(20ms);
  auto ended_at = std::chrono::steady_clock::now();
  shared->viewer_connected.store(false);
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 1s);
}

}  // namespace
}  // namespace wl
