// Opening and closing the meeting window: lists, names, the device-list thread and the reset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/meeting_start.h"
#include "app/app_test_support.h"
#include "datafiles/device_name.h"
#include "meet/meeting.h"
#include "meetcontroller/controller_double.h"
#include "meetfenster/meet_window.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// Replaces the global listing functions with counting ones, so no test depends on the monitors,
// windows or devices of the machine it runs on. Time comes from the base's clock, which the tests
// move by hand.
class MeetingStart : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  void SetUp() override {
    // The table is shared by the whole process: it is saved whole here and put back in TearDown,
    // or later tests would call lambdas that point into a destroyed fixture.
    kept = meeting_listings();
    meeting_listings() = MeetingListings{
        [this] {
          ++monitor_lists;
          return std::vector<ShareMonitor>{{"Bildschirm 1", 1920, 1080}};
        },
        [this](std::int64_t pid) {
          ++window_lists;
          asked_pid = pid;
          return std::vector<ShareWindow>{{"Editor", "editor", 7, 800, 600}};
        },
        [this] {
          ++device_lists;
          MediaDeviceLists lists;
          lists.microphones = std::vector<std::string>{"Mikro"};
          return lists;
        }};
    app = make_app();
  }
  void TearDown() override { meeting_listings() = kept; }
  // The fields in order are id, title, password, date text and key; the last two stay empty.
  Meeting meeting(std::string id) { return Meeting{std::move(id), "Runde", "pw", "", ""}; }

  MeetingListings kept;
  // Atomic because the device list is counted on its own thread, while the test reads it from this
  // one.
  std::atomic<int> device_lists{0};
  int monitor_lists = 0, window_lists = 0;
  std::int64_t asked_pid = 0;
  std::unique_ptr<App> app;
};

// The starts fall at 0, 1000 and 1600 ms. The second reuses the window list from the first, the
// third is late enough for a new one, and the monitors are listed at every start.
TEST_F(MeetingStart, TwoStartsWithinTheIntervalListWindowsOnceAndMonitorsTwice) {
  start_meeting(*app, meeting("abc"));
  clock.advance(1000ms);
  start_meeting(*app, meeting("def"));
  EXPECT_EQ(monitor_lists, 2);
  EXPECT_EQ(window_lists, 1);
  EXPECT_EQ(asked_pid, static_cast<std::int64_t>(getpid()));  // the own process's windows are left out
  clock.advance(600ms);
  start_meeting(*app, meeting("ghi"));
  EXPECT_EQ(window_lists, 2);
  ASSERT_EQ(app->meeting_ui.share_windows.size(), 1u);
  // One device-list thread per window run.
  for (int i = 0; i < 500 && !app->meeting_ui.media_devices->get().microphones; ++i) std::this_thread::sleep_for(10ms);
  // The loop above waits up to 500 times 10 ms, 5 s of real time, since the thread does not follow
  // the test's clock.
  EXPECT_TRUE(app->meeting_ui.media_devices->get().microphones);
  EXPECT_EQ(device_lists.load(), 1);
  EXPECT_TRUE(app->meeting_ui.meeting_open);
  EXPECT_EQ(app->meeting_ui.meet_current->id, "ghi");
  // The meeting started last stands first in the stored list.
  EXPECT_EQ(load_my_meetings().front().id, "ghi");
}

TEST_F(MeetingStart, BlankNameTakesTheDeviceNameTypedOneStays) {
  // Spaces alone count as blank; the device name is then written into the field itself.
  app->meeting_ui.meet_name = "   ";
  start_meeting(*app, meeting("abc"));
  EXPECT_EQ(app->meeting_ui.meet_name, load_device_name());
  app->meeting_ui.meet_name = "Anna";
  start_meeting(*app, meeting("def"));
  EXPECT_EQ(app->meeting_ui.meet_name, "Anna");
}

TEST_F(MeetingStart, StartEmptiesMessagesAndParticipants) {
  app->meeting_ui.meet_messages->set({MeetShellMessage{"alt"}});
  app->meeting_ui.meet_participants = nlohmann::json::array();
  app->meeting_ui.meet_flag_a = true;
  start_meeting(*app, meeting("abc"));
  EXPECT_TRUE(app->meeting_ui.meet_messages->get().empty());
  // An empty list was set above; after the start there must be no list at all, which is a
  // different state.
  EXPECT_FALSE(app->meeting_ui.meet_participants);
  EXPECT_FALSE(app->meeting_ui.meet_flag_a);
}

// No session was ever put into the window's view here, so leaving has to reset everything without
// an engine to stop.
TEST_F(MeetingStart, LeavingWithoutJoinResetsTheView) {
  start_meeting(*app, meeting("abc"));
  app->meet_view.zoom = 3.0f;
  app->meet_view.layout = 2;
  app->meeting_ui.meet_flag_b = true;
  app->preview.camera_on = true;
  app->meeting_clock = app->now();
  app->leave_meeting();
  EXPECT_FALSE(app->meeting_ui.meeting_open);
  EXPECT_EQ(app->meet_view.zoom, 1.0f);
  EXPECT_EQ(app->meet_view.layout, 0);
  EXPECT_FALSE(app->meeting_ui.meet_flag_b);
  EXPECT_FALSE(app->preview.camera_on);
  EXPECT_FALSE(app->meeting_clock);
  EXPECT_FALSE(app->meet_window->open);
}

TEST_F(MeetingStart, StartingAnotherMeetingLeavesTheRunningOneFirst) {
  test::EngineDouble engine;
  // Taken before the engine is moved into the view: this pointer keeps the flag readable after the
  // session is gone.
  const auto stopped = engine.c.media.stop_flag;
  start_meeting(*app, meeting("abc"));
  // This reference is used again after the second start, so start_meeting must keep the same
  // window object.
  MeetViewState& view = app->meet_window->view;
  // Puts the view into the joined state by hand: a session, the joined flag and a camera texture
  // for peer 7. The second start has to clear all three.
  view.session = std::move(engine.c);
  view.joined = true;
  view.camera_textures[7] = PeerTexture{};
  start_meeting(*app, meeting("def"));
  EXPECT_TRUE(stopped->load()) << "the running meeting was not left";
  EXPECT_FALSE(view.session);
  EXPECT_FALSE(view.joined);
  EXPECT_TRUE(view.camera_textures.empty());
  EXPECT_TRUE(app->meeting_ui.meeting_open);
  EXPECT_EQ(app->meeting_ui.meet_current->id, "def");
}

}  // namespace
}  // namespace wl
