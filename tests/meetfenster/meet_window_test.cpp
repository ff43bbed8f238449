// The meeting window's driver over doubles of camera, audio, session start and poll: lists, poll, preview,
// join, notice line and the window's close.
#include <gtest/gtest.h>

#include "meetcontroller/controller_double.h"
#include "meetfenster/meet_window.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// Runs the meeting window's driver one frame at a time with devices, network and drawing replaced
// by lambdas. Each lambda notes its call in a vector and then answers from the fixture's flags, so
// a test sets a flag or field, calls frame() and reads what was recorded. The lambdas capture this
// and read the flags when called, so a flag may change between frames. Time moves only when a test
// changes now_.
class MeetWindowTest : public ::testing::Test {
 protected:
  MeetWindowTest() {
    Meeting meeting;
    meeting.id = "raum1";
    meeting.titel = "Planung";
    meeting.passwort = "pw";
    w_.meeting = meeting;
    w_.open = true;
    // Noted before the failure check, so a failed start counts too; "-" stands for a call without
    // a device id.
    engine_.spawn_camera = [this](const std::optional<std::string>& id) -> Result<CameraCapture> {
      camera_starts_.push_back(id.value_or("-"));
      if (camera_fails_) return fail("belegt");
      // The capture works on camera_cells_, which lets the test play the camera's worker: it puts
      // frames and status texts in and reads the stop flag.
      return CameraCapture("Testkamera", camera_cells_);
    };
    engine_.start_audio = [this](const std::optional<std::string>& mic,
                                 const std::optional<std::string>&) -> Result<MeetAudio> {
      audio_starts_.push_back(mic.value_or("-"));
      MeetAudio audio;
      // The preview gets the receiving end; the sending end stays in senders_, so a test can feed
      // samples to the audio started last.
      auto [sender, receiver] = make_frame_channel();
      audio.frames = std::move(receiver);
      senders_.push_back(std::make_unique<FrameSender>(std::move(sender)));
      return audio;
    };
    engine_.start_session = [this](MeetingSessionInputs inputs) -> Result<MeetController> {
      joins_.push_back(inputs);
      if (join_fails_) return fail("Mikrofon: weg");
      // Moves the controller out of the double, so one fixture can serve only one successful join.
      return std::move(double_.c);
    };
    // The job is kept, not run: its busy flag stays set until the test clears it, which is how a
    // slow poll is played.
    engine_.start_poll = [this](AttendeesJob job) { polls_.push_back(std::move(job)); };
    engine_.own_id = [] { return std::string("123456789"); };
    engine_.server_base = [] { return std::string("http://127.0.0.1:1"); };
    hooks_.upload = [this](const std::string& name, std::uint32_t w, std::uint32_t h, const Bytes&,
                           const MeetPicture*) {
      uploads_.push_back(name);
      return MeetPicture{nullptr, static_cast<int>(w), static_cast<int>(h), nullptr};
    };
    hooks_.device_name = [] { return std::string("Werkstatt-PC"); };
    drawers_.prejoin = [this](PrejoinState& state, const MeetPicture*) {
      // Copied before the name is typed in, so pages_ holds what the window handed to the page.
      pages_.push_back(state);
      if (type_name_) state.name = *type_name_;
      const std::uint8_t result = page_result_;
      // A result counts for one frame, like a single click; otherwise the page after a leave would
      // join again at once.
      page_result_ = 255;
      return result;
    };
    drawers_.notice = [this](const std::string& text, float alpha) { notices_.push_back({text, alpha}); };
    drawers_.close = [this] { close_meeting_window(w_); };
  }

  void frame() { meeting_window(w_, engine_, hooks_, drawers_, now_); }
  // One and a half bytes a pixel: 12 bytes for the default 4 by 2.
  void put_camera_frame(std::uint32_t width = 4, std::uint32_t height = 2) {
    put_shared_slot(camera_cells_.frames, VideoFrame{Bytes(width * height * 3 / 2, 128), width, height});
  }

  EngineDouble double_;
  MeetWindowState w_;
  MeetWindowEngine engine_;
  MeetWindowHooks hooks_;
  MeetWindowDrawers drawers_;
  CameraCells camera_cells_;
  std::vector<std::unique_ptr<FrameSender>> senders_;
  std::vector<std::string> camera_starts_, audio_starts_, uploads_;
  std::vector<MeetingSessionInputs> joins_;
  std::vector<AttendeesJob> polls_;
  std::vector<PrejoinState> pages_;
  std::vector<std::pair<std::string, float>> notices_;
  std::optional<std::string> type_name_;
  // 0 joins, 1 goes back, 255 means no button was pressed.
  std::uint8_t page_result_ = 255;
  bool camera_fails_ = false;
  bool join_fails_ = false;
  MeetClock::time_point now_ = MeetClock::time_point{} + 100s;
};

// The first list sticks: once devices_loaded is set, a later one in the slot changes nothing.
TEST_F(MeetWindowTest, DeviceListsAreTakenOnce) {
  frame();
  EXPECT_FALSE(w_.view.devices_loaded);
  w_.device_list_slot->set(DeviceNameLists{{"Mik A"}, {"Kam A"}, {"Laut A"}});
  frame();
  EXPECT_TRUE(w_.view.devices_loaded);
  EXPECT_EQ(w_.view.mic_names, std::vector<std::string>{"Mik A"});
  w_.device_list_slot->set(DeviceNameLists{{"Mik B"}, {}, {}});
  frame();
  EXPECT_EQ(w_.view.mic_names, std::vector<std::string>{"Mik A"});
  EXPECT_EQ(pages_.back().camera_names, std::vector<std::string>{"Kam A"});
}

// The interval runs from the start of the last poll. With the first at 100 s, the one due at 105 s
// waits for the busy flag and starts at 106 s; 110 s is too early, and 111 s, exactly five seconds
// on, starts the third.
TEST_F(MeetWindowTest, PollRunsEveryFiveSecondsOneAtATime) {
  frame();
  ASSERT_EQ(polls_.size(), 1u);
  EXPECT_EQ(polls_[0].id, "raum1");
  EXPECT_EQ(polls_[0].passwort, "pw");
  EXPECT_TRUE(w_.poll_busy->load());
  now_ += 6s;
  frame();
  EXPECT_EQ(polls_.size(), 1u);  // the first still runs
  polls_[0].busy->store(false);
  frame();
  EXPECT_EQ(polls_.size(), 2u);
  polls_[1].busy->store(false);
  now_ += 4s;
  frame();
  EXPECT_EQ(polls_.size(), 2u);
  now_ += 1s;
  frame();
  EXPECT_EQ(polls_.size(), 3u);
}

// The busy flag must stay clear too: a flag set without a job would have nobody to clear it.
TEST_F(MeetWindowTest, MeetingWithoutPasswordIsNeverPolled) {
  w_.meeting->passwort.clear();
  frame();
  now_ += 10s;
  frame();
  EXPECT_TRUE(polls_.empty());
  EXPECT_FALSE(w_.poll_busy->load());
}

// The job needs its own hold on the list and flag, because a worker may finish after the window's
// state was replaced.
TEST_F(MeetWindowTest, PollThatOutlivesTheWindowWritesIntoItsOwnList) {
  frame();
  ASSERT_EQ(polls_.size(), 1u);
  auto list = polls_[0].result;
  w_ = MeetWindowState{};  // the window's record goes while the worker still holds its job
  polls_[0].result->set({MeetAttendee{"Ana"}});
  polls_[0].busy->store(false);
  EXPECT_EQ(list->get().size(), 1u);
  EXPECT_FALSE(w_.poll_busy->load());
}

// The first picture is taken without a wait. At 40 ms the new frame stays in its slot, and at 80
// ms it is uploaded.
TEST_F(MeetWindowTest, PreviewTakesAPictureEvery80Milliseconds) {
  frame();
  ASSERT_EQ(camera_starts_, std::vector<std::string>{"-"});
  EXPECT_EQ(pages_.back().status_text, "Kamera: Testkamera");
  put_camera_frame();
  frame();
  EXPECT_EQ(uploads_, std::vector<std::string>{"meeteigen"});
  put_camera_frame();
  now_ += 40ms;
  frame();
  EXPECT_EQ(uploads_.size(), 1u);
  now_ += 40ms;
  frame();
  EXPECT_EQ(uploads_.size(), 2u);
  frame();  // same generation: no upload
  EXPECT_EQ(uploads_.size(), 2u);
}

TEST_F(MeetWindowTest, WatchdogTextReplacesTheStatus) {
  frame();
  set_shared_text(camera_cells_.status, "Kamera antwortet nicht");
  put_camera_frame();
  frame();
  frame();
  EXPECT_EQ(pages_.back().status_text, "Kamera antwortet nicht");
}

TEST_F(MeetWindowTest, CameraPreviewFailureIsShownAndNotRetried) {
  camera_fails_ = true;
  frame();
  frame();
  EXPECT_EQ(camera_starts_.size(), 1u);
  // rfind from position 0 tests the beginning only, so the reason after the prefix is left open.
  EXPECT_EQ(pages_.back().status_text.rfind("Keine Kamera: ", 0), 0u);
}

TEST_F(MeetWindowTest, MicrophonePreviewRestartsOnANewChoiceOnly) {
  w_.device_list_slot->set(DeviceNameLists{{"Mik A", "Mik B"}, {}, {}});
  frame();
  frame();
  EXPECT_EQ(audio_starts_, std::vector<std::string>{"-"});
  // Choices count from 1, so 2 is the second name, "Mik B".
  w_.view.mic_choice = 2;
  frame();
  EXPECT_EQ(audio_starts_, (std::vector<std::string>{"-", "Mik B"}));
  w_.view.mic_choice = 9;  // beyond the list: the default device
  frame();
  EXPECT_EQ(audio_starts_.back(), "-");
  senders_.back()->send(std::vector<std::int16_t>{100, -16384});
  frame();
  // The loudest sample counts without its sign: 16384 / 32768 = 0.5, of which the first frame
  // shows 0.3, so 0.15.
  EXPECT_NEAR(pages_.back().level, 0.3f * 0.5f, 1e-4);
}

// Stopping only sets the stop flag and lets go of the camera. Waiting for the ended flag would
// hang here, and in the window it would freeze the frame.
TEST_F(MeetWindowTest, StoppingAHungCameraDoesNotWaitForItsWorker) {
  frame();
  ASSERT_TRUE(w_.preview.camera.has_value());
  // The worker never reports that it ended.
  stop_preview_media(w_.preview);
  EXPECT_TRUE(camera_cells_.stop->load());
  EXPECT_FALSE(w_.preview.camera.has_value());
  EXPECT_FALSE(camera_cells_.ended->load());
}

TEST_F(MeetWindowTest, JoinStopsThePreviewAndStartsTheSession) {
  w_.device_list_slot->set(DeviceNameLists{{"Mik A"}, {}, {}});
  w_.view.mic_choice = 1;
  w_.view.display_name = "  Kim ";
  w_.mic_off = true;
  w_.meeting->e2e = " schluessel";
  // This frame starts the preview, so the join has a camera to stop.
  frame();
  page_result_ = 0;
  frame();
  ASSERT_EQ(joins_.size(), 1u);
  const MeetingSessionInputs& in = joins_[0];
  EXPECT_EQ(in.name, "Kim");
  EXPECT_EQ(in.program_number, "123456789");
  EXPECT_TRUE(in.allow_control);
  EXPECT_EQ(in.microphone, "Mik A");
  // The name is trimmed for the session, but the key goes through with its leading space.
  EXPECT_EQ(in.key_text, " schluessel");
  EXPECT_EQ(in.room, "raum1");
  ASSERT_TRUE(w_.view.session.has_value());
  EXPECT_TRUE(w_.view.session->mic_muted);
  EXPECT_TRUE(w_.view.joined);
  // The camera is scheduled for later, not started in the join's own frame.
  EXPECT_EQ(w_.view.camera_start_at, now_ + 600ms);
  EXPECT_FALSE(w_.preview.camera.has_value());
  EXPECT_TRUE(camera_cells_.stop->load());
  EXPECT_EQ(w_.view.display_name, "  Kim ");
}

// A key of blanks only counts as no key, so key_text is empty rather than holding spaces. The
// typed name stays as it was; the device name goes to the session only.
TEST_F(MeetWindowTest, BlankNameJoinsUnderTheDeviceNameAndCameraOffStaysOff) {
  w_.view.display_name = " ";
  w_.camera_off = true;
  w_.meeting->e2e = "  ";
  page_result_ = 0;
  frame();
  ASSERT_EQ(joins_.size(), 1u);
  EXPECT_EQ(joins_[0].name, "Werkstatt-PC");
  EXPECT_FALSE(joins_[0].key_text.has_value());
  EXPECT_FALSE(w_.view.camera_start_at.has_value());
  EXPECT_EQ(w_.view.display_name, " ");
}

// The notice is drawn in the very frame of the failure at full strength, is down to about two
// thirds after 2 s, and at 2.5 s is cleared instead of drawn.
TEST_F(MeetWindowTest, FailedJoinShowsTheNoticeThatFades) {
  join_fails_ = true;
  page_result_ = 0;
  frame();
  EXPECT_FALSE(w_.view.session.has_value());
  ASSERT_FALSE(notices_.empty());
  EXPECT_EQ(notices_.back().first, "Mikrofon: weg");
  EXPECT_FLOAT_EQ(notices_.back().second, 1.0f);
  const auto set = now_;
  now_ = set + 2s;
  frame();
  EXPECT_NEAR(notices_.back().second, 0.67f, 0.01f);
  const std::size_t drawn = notices_.size();
  now_ = set + 2500ms;
  frame();
  EXPECT_EQ(notices_.size(), drawn);
  EXPECT_FALSE(w_.view.notice.has_value());
}

TEST_F(MeetWindowTest, BackClosesTheWindowInTheSameFrame) {
  w_.view.notice = "Hinweis";
  w_.view.notice_time = now_;
  frame();
  page_result_ = 1;
  frame();
  EXPECT_FALSE(w_.open);
  EXPECT_FALSE(w_.preview.camera.has_value());
  // One for each frame: the closing frame still draws its notice.
  EXPECT_EQ(notices_.size(), 2u);
}

// The notice is fresh, so only the absent meeting can keep it from being drawn.
TEST_F(MeetWindowTest, WithoutMeetingNothingIsDrawn) {
  w_.meeting.reset();
  w_.view.notice = "Hinweis";
  w_.view.notice_time = now_;
  frame();
  EXPECT_TRUE(pages_.empty());
  EXPECT_TRUE(notices_.empty());
}

// The joining frame still shows the pre-join page; the room comes with the next one. Its Leave
// ends the session within that frame but keeps the window open.
TEST_F(MeetWindowTest, AfterTheJoinFramesGoToTheRoom) {
  int rooms = 0;
  drawers_.view.room = [&](const RoomView& view, RoomUiState&, const RoomPictures&) {
    ++rooms;
    EXPECT_EQ(view.room, "raum1");
    return RoomActions{act::Leave{}};
  };
  page_result_ = 0;
  frame();
  ASSERT_TRUE(w_.view.session.has_value());
  frame();
  EXPECT_EQ(rooms, 1);
  EXPECT_FALSE(w_.view.session.has_value());
  EXPECT_TRUE(w_.open);
  const std::size_t pages = pages_.size();
  frame();
  EXPECT_EQ(pages_.size(), pages + 1);  // the pre-join page again
}

}  // namespace
}  // namespace wl::test
