// The joined meeting over an engine double: the RoomView the room gets, the textures, the sharp-section
// requests and the room's actions with a fake of the window commands.
#include <gtest/gtest.h>

#include "meetcontroller/controller_double.h"
#include "meetfenster/meeting_view.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// Drives the layer between a joined meeting and its window, with no server and no real window
// behind it. The fixture's hooks write into its own lists and clipboard string, so a test reads
// back what would have reached the window or the texture upload. Tests set controller and window
// state directly, then call view() for the RoomView, sync_meeting_textures for uploads,
// request_sharp_section for section requests or act() for the user's actions. Engine commands come
// back as text from sent(), which hands over what has gathered since its last call. Time stands
// still at now_ unless a test adds to it.
class MeetingViewTest : public ::testing::Test, public EngineDouble {
 protected:
  MeetingViewTest() {
    meeting_.id = "raum1";
    meeting_.titel = "Planung";
    meeting_.passwort = "pw";
    // Records only the name and answers with a picture of the requested size and null pointers, so
    // uploads can be counted without a graphics context.
    hooks_.upload = [this](const std::string& name, std::uint32_t w, std::uint32_t h, const Bytes&,
                           const MeetPicture*) {
      uploads_.push_back(name);
      return MeetPicture{nullptr, static_cast<int>(w), static_cast<int>(h), nullptr};
    };
    // Both window commands go into one list, so a test can check their order as well as their
    // number.
    hooks_.minimise = [this] { window_commands_.push_back("minimise"); };
    hooks_.restore_and_focus = [this] { window_commands_.push_back("restore+focus"); };
    hooks_.hand_over = [this](const std::string& id) { handed_over_.push_back(id); };
    hooks_.set_clipboard = [this](const std::string& text) { clipboard_ = text; };
    hooks_.device_name = [] { return std::string("Werkstatt-PC"); };
    state_.session.emplace(std::move(c));
  }

  // Dereferences the optional session, so it may be called only while one exists. Once an action
  // has ended the meeting, look at state_ instead.
  MeetController& ctl() { return *state_.session; }
  RoomView view() {
    // The room state is read from the controller's link on each call, so a room put in place with
    // set_room shows in the next view. The media statistics are default ones; a test that needs
    // others calls build_room_view itself.
    return build_room_view(ctl(), snapshot_meet_state(ctl().link), MediaStats{}, state_, meeting_, hooks_);
  }
  void act(RoomActions actions) { run_room_actions(state_, actions, meeting_, hooks_, now_); }
  // Puts a picture in place as if a decoder had delivered it: 4 x 2 pixels at 4 bytes each make
  // the 32 bytes. The generation has to change before a later sync uploads the peer's picture
  // again.
  void picture(PeerDecoders& set, std::uint64_t peer, std::uint64_t generation) {
    set.pictures[peer] = PeerPicture{4, 2, Bytes(32, 9)};
    set.picture_counts[peer] = generation;
  }
  // Sender 0 marks the meeting's own notices, so chat lines of peers and of the user are left out.
  std::vector<std::string> own_notices() {
    std::vector<std::string> texts;
    for (const auto& m : ctl().messages) {
      if (m.from == 0) texts.push_back(m.text);
    }
    return texts;
  }

  Meeting meeting_;
  MeetWindowHooks hooks_;
  MeetViewState state_;
  std::vector<std::string> uploads_;
  std::vector<std::string> window_commands_;
  std::vector<std::string> handed_over_;
  std::string clipboard_;
  MeetClock::time_point now_ = MeetClock::time_point{} + 100s;
};

TEST_F(MeetingViewTest, PeopleListTheUserFirstAndOnlyOnce) {
  Zustand room;
  room.ich = 4;
  room.gastgeber = 9;
  // The welcome lists the user as well.
  room.leute = {{4, "ich selbst", false, false, false, ""}, {9, "<b>Ana</b>", true, false, true, "123456789"},
                {7, "Bo", false, true, false, ""}};
  set_room(room);
  state_.display_name = "  Kim  ";
  // The user's 0.07 counts as speaking and the 0.05 of peer 7 does not. Peer 9 has no level at all
  // and speaks because it is the room's speaker.
  ctl().mic_level = 0.07f;
  ctl().levels[7] = 0.05f;
  ctl().speaker = 9;
  const RoomView v = view();
  // The user's entry in the list, id 4, is merged into the row placed first; a separate row for it
  // would make four.
  ASSERT_EQ(v.people.size(), 3u);
  EXPECT_EQ(v.people[0].name, "Kim");
  EXPECT_EQ(v.people[0].peer, 4u);
  EXPECT_TRUE(v.people[0].me);
  EXPECT_TRUE(v.people[0].speaking);
  EXPECT_FALSE(v.people[0].host);
  EXPECT_EQ(v.people[1].name, "<b>Ana</b>");
  EXPECT_TRUE(v.people[1].host);
  EXPECT_TRUE(v.people[1].speaking);
  EXPECT_EQ(v.people[1].tnid, "123456789");
  EXPECT_EQ(v.people[2].peer, 7u);
  EXPECT_FALSE(v.people[2].speaking);
  EXPECT_FALSE(v.host);
}

TEST_F(MeetingViewTest, BlankNameShowsTheDeviceNameAndNoHostBeforeTheWelcome) {
  Zustand room;  // ich 0, gastgeber 0
  set_room(room);
  state_.display_name = "   ";
  const RoomView v = view();
  EXPECT_EQ(v.people[0].name, "Werkstatt-PC");
  // The device name stands in for the blank name in the view only; what the user typed stays in
  // the state.
  EXPECT_EQ(state_.display_name, "   ");
  // Both ids are 0 before the welcome, so comparing them alone would make the user the host.
  EXPECT_FALSE(v.people[0].host);
  EXPECT_FALSE(v.host);
  EXPECT_EQ(v.room, "raum1");
  EXPECT_EQ(v.title, "Planung");
}

TEST_F(MeetingViewTest, PathAndRateTexts) {
  struct Case {
    bool media_connected;
    bool signalling;
    // The text shows the sum of both rates: {10, 5} gives "15 kbit/s", and a sum of 0 gives an
    // empty text.
    std::array<std::uint32_t, 2> kbit;
    std::string path;
    std::uint8_t kind;
    std::string rate;
    bool welcomed = false;  // the server's welcome came: the signalling was up once
  };
  const std::vector<Case> cases = {
      {false, false, {0, 0}, "verbinde …", 2, ""},
      {false, true, {10, 5}, "Medien verbinden …", 2, "15 kbit/s"},
      {true, true, {300, 0}, "direkt verbunden", 1, "300 kbit/s"},
      // The server gone after the welcome: the last media statistics do not make it look well.
      {true, false, {300, 0}, "Verbindung zum Meeting-Server verloren", 3, "300 kbit/s", true},
      {false, false, {0, 0}, "Verbindung zum Meeting-Server verloren", 3, "", true},
  };
  for (const Case& k : cases) {
    Zustand room;
    room.verbunden = k.signalling;
    MediaStats stats;
    stats.connected = k.media_connected;
    ctl().rate_kbit = k.kbit;
    // Stands for the welcome. With the signalling down, it separates a first connection attempt
    // (kind 2) from a lost server (kind 3).
    ctl().offer_sent = k.welcomed;
    const RoomView v = build_room_view(ctl(), room, stats, state_, meeting_, hooks_);
    EXPECT_EQ(v.path_text, k.path);
    EXPECT_EQ(v.path_kind, k.kind);
    EXPECT_EQ(v.rate_text, k.rate);
  }
}

TEST_F(MeetingViewTest, UnreadCountsOnlyLinesNotSeenWithTheChatOpen) {
  Zustand room;
  room.ich = 1;
  room.leute = {{2, "Ana", false, false, false, ""}};
  set_room(room);
  ctl().messages = {{2, "hallo"}, {0, "Ana ist da"}};
  state_.room_ui.side_open = true;
  // Building the view with the chat visible also marks its lines as read, so this call matters for
  // the count below.
  EXPECT_EQ(view().unread, 0u);
  state_.room_ui.side_tab = 1;
  ctl().messages.push_back({1, "selbst"});
  // The first two lines were seen above, so 3 - 2 = 1 is unread. The user's own line counts as
  // well while another tab is open.
  const RoomView v = view();
  EXPECT_EQ(v.unread, 1u);
  ASSERT_EQ(v.chat.size(), 3u);
  EXPECT_EQ(v.chat[0].from, "Ana");
  EXPECT_EQ(v.chat[1].from, "");
  EXPECT_TRUE(v.chat[2].own);
}

TEST_F(MeetingViewTest, OwnScreenIsListedOnlyWithItsTextureAndOthersAreFocusedFirst) {
  Zustand room;
  room.ich = 1;
  room.leute = {{3, "Ana", false, false, false, ""}};
  set_room(room);
  ctl().sharing = true;
  EXPECT_TRUE(view().screens.empty());
  ctl().share_preview_rgba = Bytes(32, 1);
  ctl().share_preview_width = 4;
  ctl().share_preview_height = 2;
  // The view lists the own screen by its texture, not by the preview bytes, so the sync has to run
  // before view().
  sync_meeting_textures(ctl(), state_, hooks_);
  RoomView v = view();
  ASSERT_EQ(v.screens.size(), 1u);
  EXPECT_EQ(v.screens[0].name, "Du");
  // The user's own screen gets the focus only while nobody else shares; peer 3 takes it below.
  EXPECT_EQ(focused_screen(v, 1), 1u);
  EXPECT_TRUE(v.region_capable);
  picture(ctl().screen_decoders, 3, 1);
  sync_meeting_textures(ctl(), state_, hooks_);
  v = view();
  ASSERT_EQ(v.screens.size(), 2u);
  EXPECT_EQ(focused_screen(v, 1), 3u);
  EXPECT_TRUE(v.control_possible);
}

TEST_F(MeetingViewTest, CameraTextureIsUploadedOncePerGenerationAndGoesWithThePeer) {
  picture(ctl().camera_decoders, 7, 1);
  sync_meeting_textures(ctl(), state_, hooks_);
  // The generation is still 1, so the second sync must not upload again.
  sync_meeting_textures(ctl(), state_, hooks_);
  EXPECT_EQ(uploads_, std::vector<std::string>{"meetcam7"});
  picture(ctl().camera_decoders, 7, 2);
  sync_meeting_textures(ctl(), state_, hooks_);
  EXPECT_EQ(uploads_.size(), 2u);
  EXPECT_TRUE(room_pictures(state_, 1).cameras.contains(7));
  // This touches the decoder set alone; the texture in state_ goes with the sync that follows.
  drop_peer_decoder(ctl().camera_decoders, 7);
  sync_meeting_textures(ctl(), state_, hooks_);
  EXPECT_FALSE(state_.camera_textures.contains(7));
  EXPECT_FALSE(room_pictures(state_, 1).cameras.contains(7));
}

TEST_F(MeetingViewTest, SectionRequestFollowsTheZoomAtOnceAndIsRenewedEveryThreeSeconds) {
  RoomView v;
  v.screens = {{5, "Ana"}};
  RoomUiState ui;
  request_sharp_section(ctl(), v, ui, 1, now_);
  // sent() empties its list, so each check here sees only the requests made since the one before.
  EXPECT_EQ(sent(), std::vector<std::string>{R"(Raw {"h":1.0,"t":"region-req","to":5,"w":1.0,"x":0.0,"y":0.0})"});
  ui.zoom = 2;
  ui.zoom_region = {0.25f, 0.25f, 0.5f, 0.5f};
  // Only 100 ms have passed, but a changed section does not wait for the renewal interval.
  request_sharp_section(ctl(), v, ui, 1, now_ + 100ms);
  EXPECT_EQ(sent(), std::vector<std::string>{R"(Raw {"h":0.5,"t":"region-req","to":5,"w":0.5,"x":0.25,"y":0.25})"});
  // The interval runs from the last request, at 100 ms. At 2 s only 1.9 s have passed, so nothing
  // is sent; at 3100 ms it is exactly 3 s and the same section is requested again.
  request_sharp_section(ctl(), v, ui, 1, now_ + 2s);
  EXPECT_TRUE(sent().empty());
  request_sharp_section(ctl(), v, ui, 1, now_ + 3100ms);
  EXPECT_EQ(sent().size(), 1u);
  // zoom_region still holds the half-size section, but at zoom 1 the whole picture is requested
  // regardless of it.
  ui.zoom = 1;
  request_sharp_section(ctl(), v, ui, 1, now_ + 3200ms);
  EXPECT_EQ(sent(), std::vector<std::string>{R"(Raw {"h":1.0,"t":"region-req","to":5,"w":1.0,"x":0.0,"y":0.0})"});
}

TEST_F(MeetingViewTest, OwnShareAloneGetsNoSectionRequest) {
  RoomView v;
  // The only screen carries the user's own id, passed as 1 below, so the zoomed section has no
  // other peer to be requested from.
  v.screens = {{1, "Du"}};
  RoomUiState ui;
  ui.zoom = 2;
  ui.zoom_region = {0, 0, 0.5f, 0.5f};
  request_sharp_section(ctl(), v, ui, 1, now_);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MeetingViewTest, LastTakeControlOfTheFrameIsHandedOver) {
  // Both actions arrive in one frame and only the last is carried out. Its spaces are dropped, so
  // "1 444 555 666" is handed over as 1444555666.
  act({act::TakeControl{"111 222 333", "Ana"}, act::TakeControl{"1 444 555 666", "Bo"}});
  EXPECT_EQ(handed_over_, std::vector<std::string>{"1444555666"});
  EXPECT_EQ(state_.notice, "Steuere Bo");
  EXPECT_TRUE(state_.session.has_value());
}

TEST_F(MeetingViewTest, NumbersThatAreNoIdAreNotHandedOver) {
  // Too short with 1 and 8 digits, too long with 11, then a trailing letter, other text among the
  // digits, and nothing at all.
  for (const std::string number : {"5", "12345678", "12345678901", "12345678x", "1;rm -rf 23456789", ""}) {
    act({act::TakeControl{number, "Ana"}});
    EXPECT_TRUE(handed_over_.empty()) << number;
    ASSERT_TRUE(state_.notice.has_value());
    // The notice repeats the number as entered. For the empty one find() returns 0, so there any
    // notice text passes.
    EXPECT_NE(state_.notice->find(number), std::string::npos) << *state_.notice;
  }
}

TEST_F(MeetingViewTest, CommandActionsTable) {
  struct Case {
    RoomAction action;
    std::vector<std::string> commands;
  };
  // The last word of a Lobby command is the peer, or "-" where the action concerns no single
  // person.
  const std::vector<Case> cases = {
      {act::SetHand{true}, {"Hand 1"}},
      {act::MuteAll{}, {"HostAction mute-all"}},
      {act::Typing{true}, {"Typing 1"}},
      {act::Admit{3}, {"Lobby admit 3"}},
      {act::Deny{3}, {"Lobby deny 3"}},
      {act::AdmitAll{}, {"Lobby admit-all -"}},
      {act::SetLobby{true}, {"Lobby on -"}},
      {act::SetLobby{false}, {"Lobby off -"}},
      {act::MutePeer{3}, {"HostAction mute"}},
      {act::Kick{3}, {"HostAction kick"}},
      {act::SendChat{"  hallo  "}, {"Chat hallo"}},
      {act::SendChat{"   "}, {}},
      {act::RequestControl{}, {R"(Raw {"t":"control-request"})"}},
  };
  for (const Case& k : cases) {
    // The cases share one controller, so its state carries over from row to row, and the checks
    // after the loop depend on their order.
    act({k.action});
    EXPECT_EQ(sent(), k.commands) << describe_action(k.action);
  }
  EXPECT_TRUE(ctl().hand_up);
  EXPECT_TRUE(ctl().control_pending);
  // The blank message was the last chat case; it is not sent and stays as the draft.
  EXPECT_EQ(ctl().chat_draft, "   ");
  ASSERT_FALSE(ctl().messages.empty());
}

TEST_F(MeetingViewTest, BlankChatSendsAndAppendsNothing) {
  act({act::SendChat{" \t "}});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ctl().messages.empty());
}

TEST_F(MeetingViewTest, NoiseGateStrictnessIsCappedAndRevokeWithoutPeerEmptiesControllers) {
  act({act::SetNoiseGate{true, 150}});
  EXPECT_EQ(ctl().gate_strictness, 100);
  ctl().controllers = {3, 4};
  act({act::RevokeControl{std::nullopt}});
  EXPECT_TRUE(ctl().controllers.empty());
  const auto commands = sent();
  // A single command also shows that the change of the noise gate sent nothing to the engine.
  ASSERT_EQ(commands.size(), 1u);
  // Without a peer the field is left out of the command altogether, which takes the control back
  // from everyone.
  EXPECT_EQ(commands[0].find("peer"), std::string::npos) << commands[0];
  EXPECT_EQ(own_notices().back(), "Steuerungsfreigabe zurueckgenommen");
}

TEST_F(MeetingViewTest, GrantWithoutOwnNumberRefuses) {
  ctl().control_requests = {{3, "Ana"}};
  ctl().own_number = "";
  act({act::AnswerControl{3, true}});
  EXPECT_TRUE(ctl().control_requests.empty());
  EXPECT_TRUE(ctl().controllers.empty());
  EXPECT_EQ(ctl().status, "Keine Tarnovelle-Nummer - Steuerung nicht freigebbar");
  // The refused grant used up the request, so it has to be put back for the second try.
  ctl().control_requests = {{3, "Ana"}};
  ctl().own_number = "123456789";
  act({act::AnswerControl{3, true}});
  EXPECT_EQ(ctl().controllers, std::vector<std::uint64_t>{3});
}

TEST_F(MeetingViewTest, ShareOpensTheMiniWindowAndMinimisesStopRestores) {
  act({act::SetSharing{true}});
  EXPECT_TRUE(ctl().sharing);
  EXPECT_TRUE(state_.room_ui.mini_window);
  EXPECT_EQ(window_commands_, std::vector<std::string>{"minimise"});
  act({act::SetSharing{false}});
  EXPECT_FALSE(state_.room_ui.mini_window);
  EXPECT_EQ(window_commands_, (std::vector<std::string>{"minimise", "restore+focus"}));
}

TEST_F(MeetingViewTest, MiniWindowTheUserOpenedStaysAfterTheShare) {
  state_.room_ui.mini_window = true;
  act({act::SetSharing{true}});
  // Stopping closes only a mini window that the share itself opened, so the state has to remember
  // who opened it.
  act({act::SetSharing{false}});
  EXPECT_TRUE(state_.room_ui.mini_window);
}

TEST_F(MeetingViewTest, KeepWindowSendsNoWindowCommand) {
  state_.keep_window = true;
  act({act::SetSharing{true}});
  act({act::SetSharing{false}});
  // Leaves a share running, so that Leave is checked while there is still one to end.
  act({act::SetSharing{true}});
  act({act::Leave{}});
  EXPECT_TRUE(window_commands_.empty());
}

TEST_F(MeetingViewTest, EndForAllEndsAndLeavesInTheSameFrame) {
  picture(ctl().camera_decoders, 7, 1);
  sync_meeting_textures(ctl(), state_, hooks_);
  state_.joined = true;
  state_.camera_start_at = now_;
  act({act::EndForAll{}});
  EXPECT_FALSE(state_.session.has_value());
  EXPECT_FALSE(state_.joined);
  EXPECT_FALSE(state_.camera_start_at.has_value());
  EXPECT_TRUE(state_.camera_textures.empty());
  const auto commands = sent();
  // Other commands may stand between the two, but the end for all has to go out before the user's
  // own Leave.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], "HostAction end");
  EXPECT_EQ(commands.back(), "Leave");
}

TEST_F(MeetingViewTest, CopyInvitationFillsTheClipboardAndShowsTheNotice) {
  act({act::CopyInvitation{}});
  EXPECT_NE(clipboard_.find("raum1"), std::string::npos);
  EXPECT_EQ(state_.notice, "Link kopiert");
}

TEST_F(MeetingViewTest, SameCameraDeviceDoesNotRestart) {
  state_.camera_names = {"Kamera A", "Kamera B"};
  ctl().own_video.camera_device = "Kamera B";
  ctl().own_video.camera_on = true;  // stands for a running camera
  // Choices count from 1 here, so 2 is "Kamera B", the device already in use. The running camera
  // is left alone and no command goes out.
  act({act::SetCameraDevice{2}});
  EXPECT_EQ(state_.camera_choice, 2u);
  EXPECT_TRUE(ctl().own_video.camera_on);
  EXPECT_TRUE(sent().empty());
  // With the camera off, choosing another device only stores its name and must not switch the
  // camera on.
  ctl().own_video.camera_on = false;
  act({act::SetCameraDevice{1}});
  EXPECT_EQ(ctl().own_video.camera_device, "Kamera A");
  EXPECT_FALSE(ctl().own_video.camera_on);
}

}  // namespace
}  // namespace wl::test
