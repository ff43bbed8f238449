// The CLIPBOARD selection against another X client (xclip) on a private Xvfb.
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "clip/clipboard_watch.h"
#include "hostside/control_loop.h"
#include "input/x_test_display.h"
#include "shared/host_state.h"
#include "support/tempenv/temp_env.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

class Clipboard : public test::XServerSuite<640, 480> {
 protected:
  void SetUp() override {
    XServerSuite::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the setup
    // would go on with no server.
    if (IsSkipped()) return;
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip fehlt";
  }

  // Records a failure and returns null when the selection cannot be opened. ASSERT is not possible
  // here, since it needs a function returning void.
  std::unique_ptr<TextClipboard> open() {
    auto clipboard = open_x11_clipboard(display());
    EXPECT_TRUE(clipboard.ok());
    return clipboard.ok() ? std::move(*clipboard) : nullptr;
  }
  std::string xclip_out(const std::string& target = "UTF8_STRING") { return test::xclip_read(display(), target); }
  void xclip_in(const std::string& text) { test::xclip_copy(display(), text); }
  // Tries up to 500 times with 10 ms between, so about 5 s before giving up. Needed because xclip
  // is a separate process and takes over the selection at its own pace.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};


TEST_F(Clipboard, OurTextIsServedAsUtf8StringAndTargets) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard->write_text("Grüße 😀").ok());
  EXPECT_EQ(xclip_out(), "Grüße 😀");
  // STRING is Latin-1: ü becomes FC, ß becomes DF, and the emoji, which has no Latin-1 code,
  // becomes a question mark. The literal is split so that the "e" is not read as another hex
  // digit.
  EXPECT_EQ(xclip_out("STRING"), "Gr\xfc\xdf" "e ?");
  std::string targets = xclip_out("TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  // Reading back while we own the selection ourselves must work too. The result holds an optional,
  // hence the two stars.
  auto back = clipboard->read_text();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(**back, "Grüße 😀");
}

TEST_F(Clipboard, ReadsWhatAnotherProgramCopied) {
  auto clipboard = open();
  xclip_in("von xclip ä");
  EXPECT_TRUE(eventually([&] {
    auto text = clipboard->read_text();
    return text.ok() && text->has_value() && **text == "von xclip ä";
  }));
}

TEST_F(Clipboard, LargeTextsTravelInIncrements) {
  std::string text(max_clipboard_text, 'a');
  // Changes every 97th byte to a letter from b to u, so that lost or swapped pieces show up in the
  // comparison. At i = 97 the remainder is 17, which gives 's'.
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('b' + i % 20);
  auto owner = open();
  ASSERT_TRUE(owner->write_text(text).ok());
  EXPECT_EQ(xclip_out(), text);
  // A second clipboard on the same display has to fetch the text from the first one, so this
  // covers receiving a long text as well as serving it.
  auto reader = open();
  auto read = reader->read_text();
  ASSERT_TRUE(read.ok()) << read.error_text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, text);
}

TEST_F(Clipboard, PollSendsTextsUpToTheLimitOnly) {
  ClipboardWatch watch(open());
  std::string limit(max_clipboard_text, 'x');
  xclip_in(limit);
  std::optional<std::string> seen;
  EXPECT_TRUE(eventually([&] {
    // Makes the check due at once; otherwise most tries would only wait for the next interval.
    watch.next_check = {};
    seen = poll_clipboard_text(watch);
    return seen.has_value();
  }));
  EXPECT_EQ(seen->size(), max_clipboard_text);
  watch.next_check = {};
  EXPECT_FALSE(poll_clipboard_text(watch)) << "the same text is not sent twice";

  xclip_in(limit + "y");
  // Waits until the overlong text can really be read. Without this, the empty polls below could
  // pass just because xclip was not ready yet.
  ASSERT_TRUE(eventually([&] {
    auto text = watch.clipboard->read_text();
    return text.ok() && text->has_value() && (*text)->size() == max_clipboard_text + 1;
  }));
  for (int round = 0; round < 5; ++round) {
    watch.next_check = {};
    EXPECT_FALSE(poll_clipboard_text(watch));
  }
  // The overlong text is not remembered either: last still holds the text sent before, one
  // character shorter.
  EXPECT_EQ(watch.last.size(), max_clipboard_text);
}

TEST_F(Clipboard, ControlLoopSyncsBothWaysUnlessSyncIsOff) {
  auto shared = std::make_shared<SharedHostState>();
  std::vector<WireMessage> sent;
  ControlLoopDevices devices;
  devices.clipboard = ClipboardWatch(open());
  // Stands in for the connection: it decodes what would be sent and reports success.
  HostControl control(shared, [&](Bytes bytes) {
    sent.push_back(*decode_wire_message(bytes));
    return true;
  }, std::move(devices));

  control.act(wire::ClipboardText{"vom Betrachter"}, CaptureRect{});
  EXPECT_EQ(xclip_out(), "vom Betrachter");
  xclip_in("vom Host");
  // next_check is not reset here, so the loop has to run on until the control loop's own interval
  // comes round.
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(control.sync_clipboard());
    return !sent.empty();
  }));
  EXPECT_EQ(sent.back(), WireMessage{wire::ClipboardText{"vom Host"}});

  // The switch is read from the shared state while the loop is running; from here on neither
  // direction may pass.
  shared->clipboard_sync.store(false);
  sent.clear();
  control.act(wire::ClipboardText{"verworfen"}, CaptureRect{});
  xclip_in("bleibt hier");
  // Gives xclip time to own the selection and the next check time to fall due, so the single sync
  // below has something it could send.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(control.sync_clipboard());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(xclip_out(), "bleibt hier");
}

// With no display the watch exists but holds no clipboard. Writing still records the text in last,
// and polling yields nothing instead of failing.
TEST(ClipboardWithoutDisplay, ReadsAndWritesFailQuietly) {
  test::ScopedEnv env;
  env.unset("DISPLAY");
  ClipboardWatch watch = open_clipboard_watch();
  EXPECT_FALSE(watch.clipboard);
  write_clipboard_text(watch, "text");
  EXPECT_EQ(watch.last, "text");
  EXPECT_FALSE(poll_clipboard_text(watch));
}

}  // namespace
}  // namespace wl
