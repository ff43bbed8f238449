// The controller in-process in a loopback room of real participants: it sends its drawn avatar and a shared
// monitor, hears chat and control offers, and leaves without leaving a thread behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "base/detached_threads.h"
#include "meetrtc/controller_ops.h"
#include "support/meetserver/meet_role_env.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/process/thread_names.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kStepPause = 20ms;

// Returns the first line with this start, or an empty string if there is none; the pattern search
// on it then fails and prints the whole output.
std::string line_of(const ChildProcess& process, const std::string& start) {
  for (const auto& line : process.lines()) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

bool has_message(const MeetController& c, bool notice, const std::string& text) {
  // Sender and text must both fit: a notice that happens to carry the chat's text does not count
  // as chat.
  return std::any_of(c.messages.begin(), c.messages.end(),
                     [&](const MeetMessage& m) { return (m.from == 0) == notice && m.text == text; });
}

class LoopbackRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    x_ = test::XServer::start({.width = 1280, .height = 720}, &why);
    // Skipping returns from SetUp at once, so the painting and the environment below rely on a
    // running X server.
    if (!x_) GTEST_SKIP() << why;
    test::XPainter(x_->display()).fill({0, 0, 1280, 720}, 0x3070b0);
    env_.set("TN_MEET_KANDIDAT", "127.0.0.1");
    env_.set("DISPLAY", x_->display());
  }
  // Runs before the fixture's members are destroyed, so threads that are still finishing keep
  // their meeting server and display until then.
  void TearDown() override { EXPECT_TRUE(wait_for_detached_threads(40s)); }

  std::unique_ptr<ChildProcess> role(std::vector<std::string> args) {
    // The program itself goes in front of its arguments. The environment points the process at
    // this test's server, directory and display.
    args.insert(args.begin(), WENDLOOP_BINARY);
    auto env = test::meet_role_env(server_.base(), dir_.path(), x_->display());
    return std::make_unique<ChildProcess>(std::move(args), std::move(env));
  }

  // Runs the step as the window does, once per frame, until the condition holds or the time is up.
  template <class Fn>
  bool step_until(MeetController& c, Fn&& done, std::chrono::milliseconds limit) {
    // Real time, not a manual clock. The condition is looked at before the deadline, so one that
    // already holds returns true without a single step, even with no time left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      c.step();
      std::this_thread::sleep_for(kStepPause);
    }
    return true;
  }

  test::ScopedEnv env_;
  test::TempDir dir_;
  std::unique_ptr<test::XServer> x_;
  test::MeetServer server_{test::MeetServerOptions{.sfu = true}};
};

// A wait of 0 ms only polls, so the caller can go on stepping the controller; the result stays
// empty while the process runs.
bool exited(ChildProcess& p) { return p.wait_exit(0ms).has_value(); }

TEST_F(LoopbackRoom, AvatarAndScreenReachTheRoomAndTheRoomReachesTheController) {
  MeetingSessionStarters starters;
  // The session must start although no audio device opens; the drawn avatar needs none.
  starters.audio = [](const auto&, const auto&) -> Result<MeetAudio> { return fail("kein Mikrofon gefunden"); };
  MeetingSessionInputs in{server_.base(), "raum-c", "pw", "Steuerung", "123456789", true, {}, {}, {}};
  auto started = start_meeting_session(in, starters);
  ASSERT_TRUE(started) << started.error_text();
  // Held in an optional so that reset() can release the controller at a chosen point, before the
  // threads are counted. The reference c must not be used after that.
  std::optional<MeetController> controller(std::move(*started));
  MeetController& c = *controller;
  start_avatar_source(c, true);
  ASSERT_TRUE(c.own_video.avatar_on) << c.own_video.video_status;
  const auto joined_at = std::chrono::steady_clock::now();

  auto receiver = role({"--meetempfang", "raum-c", "pw", "Auge", "25"});
  auto tester = role({"--meettest", "raum-c", "pw", "Nativ", "8"});
  auto steerer = role({"--meetsteuer", "raum-c", "pw", "NativSteuer", "10", "555666777"});
  // The controller has to be stepped while waiting, and the share begins only once its own video
  // is published.
  ASSERT_TRUE(step_until(c, [&] { return c.own_video.published; }, 30s)) << c.status;
  set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
  ASSERT_TRUE(c.sharing) << c.share_status;

  // The condition never holds, so this steps until 10 s after joining and its false result is
  // expected and ignored. If that moment has already passed, the limit is negative and the call
  // returns at once. The next receiver thus enters a room whose streams are already running.
  step_until(c, [] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          joined_at + 10s - std::chrono::steady_clock::now()));
  // The late one stays as long as the first receiver: under load the key frame its request asks for
  // can take seconds through the server and back.
  auto late = role({"--meetempfang", "raum-c", "pw", "Spaet", "15"});
  // Waiting has to go through the step loop: frames are sent from step(), and a blocking wait for
  // the processes would dry up the streams they count.
  ASSERT_TRUE(step_until(c, [&] { return exited(*receiver) && exited(*tester) && exited(*steerer) && exited(*late); },
                         120s));
  for (auto* p : {receiver.get(), tester.get(), steerer.get(), late.get()}) {
    EXPECT_EQ(p->wait_exit(0ms), 0) << p->output();
  }

  // Wants a frame count that does not begin with 0 and a first peer of the avatar's size, as in
  // "kamera_bilder=12 [peer3=640x360 ". The screen pattern expects the X server's 1280x720
  // instead.
  const std::regex camera_size(R"(kamera_bilder=[1-9]\d* \[peer\d+=640x360 )");
  const std::regex screen_size(R"(schirm_bilder=[1-9]\d* \[peer\d+=1280x720 )");
  EXPECT_TRUE(std::regex_search(line_of(*receiver, "ZAHLEN "), camera_size)) << receiver->output();
  EXPECT_TRUE(std::regex_search(line_of(*receiver, "ZAHLEN "), screen_size)) << receiver->output();
  // The late receiver is held to the camera picture only; its screen count is not checked.
  EXPECT_TRUE(std::regex_search(line_of(*late, "ZAHLEN "), camera_size)) << late->output();
  EXPECT_TRUE(has_message(c, false, "Hallo aus dem nativen Client"));
  EXPECT_TRUE(has_message(c, true, "NativSteuer erlaubt Fernsteuerung (555666777)"));
  EXPECT_GT(c.own_frames_sent, 0u);
  EXPECT_GT(c.screen_frames_sent, 0u);

  // Leaving comes first, while the controller still exists to send it; the reset then releases
  // everything that could hold a thread.
  leave_meeting(c);
  controller.reset();
  const std::set<std::string> engine = {"meetsig", "meetrtc", "meetschirm", "rahmen", "meetaudio"};
  const auto engine_left = [&] {
    const auto names = test::thread_names();
    return std::none_of(names.begin(), names.end(), [&](const std::string& n) { return engine.count(n) != 0; });
  };
  // Threads may need a moment to end after the release, so the names are polled for up to 20 s; on
  // failure the remaining ones are printed.
  EXPECT_TRUE(test::eventually(engine_left, 20s)) << ::testing::PrintToString(test::thread_names());
}

}  // namespace
}  // namespace wl
