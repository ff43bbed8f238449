// Headless room frames with synthetic mouse and keys: each click yields exactly its action.
#include <gtest/gtest.h>

#include "meetfenster/gallery.h"
#include "meetfenster/room_ui.h"
#include "room_frames.h"

namespace wl {
namespace {

using test::described;
using Lines = std::vector<std::string>;

// Feeds synthetic mouse and key input into whole frames of the room window and checks the actions
// they return. Tests change the view, the UI state and the pictures directly; the next frame draws
// from them and writes changes such as open panels, tab and zoom back into the UI state. Each
// frame clears and refills the record of painted texts and click areas, so a lookup speaks only of
// the latest frame. click_area joins the steps: settle, find, click, and return the actions as
// text. One further fixture puts the focus into the chat field, another draws the small meeting
// window.
class RoomFramesTest : public ::testing::Test {
 protected:
  test::RoomFrames frames;
  RoomView view = gallery_scene(1).view;
  RoomUiState ui;
  RoomPictures pictures;

  RoomActions draw() { return meeting_room_ui(view, ui, pictures); }
  std::function<RoomActions()> drawer() {
    return [this] { return draw(); };
  }
  // Draws once to find the area, then clicks it.
  Lines click_area(std::string_view id, std::size_t skip = 0) {
    // Two frames: a floating window settles its size and place in its first.
    frames.move_to(-100, -100);
    frames.frame(drawer());
    frames.frame(drawer());
    // With skip, that many earlier areas of the same id are passed over in the order they were
    // recorded.
    auto rect = find_recorded_area(id, skip);
    // A fatal ASSERT would not compile in a function that returns a value, so the early return
    // below keeps the empty optional from being used.
    EXPECT_TRUE(rect) << "no area " << id;
    if (!rect) return {};
    // The click spans three frames (move, press, release) and gathers the actions of all of them,
    // so an action raised twice would show up twice.
    return described(frames.click(*rect, drawer()));
  }
};

TEST_F(RoomFramesTest, AFrameWithoutInputYieldsNothing) {
  GalleryScene busy = gallery_scene(3);
  view = busy.view;
  ui = busy.ui;
  view.control_requests = {{7, "Bea"}};
  frames.move_to(-100, -100);
  // More than one frame, so that an action raised only after the floating windows have settled
  // would be noticed too.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frames.frame(drawer()).empty());
}

TEST_F(RoomFramesTest, ControlRequestAnswersActOnTheirRequester) {
  view.control_requests = {{7, "Bea"}, {8, "Cem"}};
  // Nothing applies the returned actions to the view, so both requests stay and skip 1 still means
  // Cem, id 8.
  EXPECT_EQ(click_area("Erlauben"), (Lines{"AnswerControl 7 1"}));
  EXPECT_EQ(click_area("Erlauben", 1), (Lines{"AnswerControl 8 1"}));
  EXPECT_EQ(click_area("Ablehnen", 1), (Lines{"AnswerControl 8 0"}));
}

TEST_F(RoomFramesTest, WaitingNoticeAdmitsAllOrOpensTheList) {
  view.waiting = {{90, "Gast am Handy"}};
  EXPECT_EQ(click_area("Alle einlassen"), (Lines{"AdmitAll"}));
  // Opening the list changes only the UI state, so no action is returned.
  EXPECT_TRUE(click_area("Ansehen").empty());
  EXPECT_TRUE(ui.side_open);
  EXPECT_EQ(ui.side_tab, 1);
}

TEST_F(RoomFramesTest, RowsWithEqualLabelsActOnTheirOwnRow) {
  view.waiting = {{90, "Gast"}, {91, "Gast"}};
  view.people.push_back({"Cem", "222333444", 3, 0, 0, 0, 0, 0, 0});
  ui.side_open = true;
  ui.side_tab = 1;
  // The floating notice comes after the side panel, so the rows' buttons are found first.
  EXPECT_EQ(click_area("Einlassen", 1), (Lines{"Admit 91"}));
  EXPECT_EQ(click_area("Ablehnen", 0), (Lines{"Deny 90"}));
  // The user's own row has no such button: index 0 belongs to peer 2 and index 1 to the added Cem,
  // peer 3.
  EXPECT_EQ(click_area("Stumm", 1), (Lines{"MutePeer 3"}));
  EXPECT_EQ(click_area("Raus", 0), (Lines{"Kick 2"}));
  EXPECT_EQ(click_area("Steuern", 1), (Lines{"TakeControl 222333444 Cem"}));
}

TEST_F(RoomFramesTest, ForeignNamesShowLiterally) {
  // A printf-style call would take %s and %n as directives, and ImGui hides the part of a label
  // from ## on. The name has to pass both unchanged.
  const std::string name = "%s%n##x";
  view.waiting = {{90, name}};
  view.people[1].name = name;
  view.control_requests = {{2, name}};
  ui.side_open = true;
  ui.side_tab = 1;
  frames.frame(drawer());
  EXPECT_TRUE(find_recorded_text(name + " wartet vor der Tür"));
  EXPECT_TRUE(find_recorded_text(name + " möchte deinen Bildschirm steuern"));
  EXPECT_TRUE(find_recorded_text(name)) << "the person and waiting rows show the name unchanged";
  EXPECT_EQ(click_area("Erlauben"), (Lines{"AnswerControl 2 1"}));
}

TEST_F(RoomFramesTest, GuestSeesNoHostButtons) {
  view.host = false;
  view.people[0].host = 0;
  ui.side_open = true;
  ui.side_tab = 1;
  frames.frame(drawer());
  EXPECT_FALSE(find_recorded_area("Stumm"));
  EXPECT_FALSE(find_recorded_area("Raus"));
  EXPECT_FALSE(find_recorded_area("Warteraum: aus"));
  EXPECT_TRUE(find_recorded_area("Steuern")) << "the other person has a program number";
  EXPECT_TRUE(find_recorded_text(view.people[0].name + " (du)"));
}

TEST_F(RoomFramesTest, ToolbarButtons) {
  struct Case {
    const char* tooltip;
    Lines actions;
  };
  const Case cases[] = {
      {"Meeting verlassen", {"Leave"}},
      {"Meeting für ALLE beenden", {"EndForAll"}},
      {"Alle stummschalten", {"MuteAll"}},
      {"Hand heben", {"SetHand 1"}},
      {"Kamera aus", {"SetCamera 0"}},
      {"Stummschalten", {"SetMicMuted 1"}},
  };
  // The tooltip serves as the area's id. The view stays as it is from case to case, so no button
  // changes its label after a click.
  for (const Case& c : cases) EXPECT_EQ(click_area(c.tooltip), c.actions) << c.tooltip;
  EXPECT_EQ(click_area("link"), (Lines{"CopyInvitation"}));
}

TEST_F(RoomFramesTest, ControlButtonsFollowOfferRequestAndControllers) {
  view.control_possible = true;
  EXPECT_EQ(click_area("Steuerung des geteilten Bildschirms anfragen"), (Lines{"RequestControl"}));
  view.control_pending = true;
  // The button is still drawn while a request is pending, but a click on it returns nothing.
  EXPECT_TRUE(click_area("Anfrage läuft – warte auf Antwort").empty());
  view.control_offer = ControlOffer{"Bea", "123456789"};
  EXPECT_EQ(click_area("Bea jetzt steuern (Tarnovelle 123456789)"), (Lines{"TakeControl 123456789 Bea"}));
  EXPECT_FALSE(find_recorded_area("Anfrage läuft – warte auf Antwort")) << "an offer replaces the request button";
  view.controllers = {{2, "Bea"}, {3, "Cem"}, {4, "Dora"}, {5, "Emil"}};
  // Still looks at the frame drawn before the controllers were set, so a "4" found after the next
  // click can only come from them.
  EXPECT_FALSE(find_recorded_text("4"));
  EXPECT_EQ(click_area("Bea, Cem, Dora, Emil darf steuern – Freigabe zurücknehmen"), (Lines{"RevokeControl"}));
  EXPECT_TRUE(find_recorded_text("4")) << "the controllers' badge";
}

TEST_F(RoomFramesTest, ShareButtonPicksOrOpensThePicker) {
  view.monitors = {{"Bildschirm", 1920, 1080}};
  // With a single monitor there is nothing to choose, so the click shares it at once and the
  // picker stays closed.
  EXPECT_EQ(click_area("Bildschirm teilen"), (Lines{"ShareMonitor 0"}));
  EXPECT_FALSE(ui.picker_open);
  view.monitors.push_back({"Zweiter", 1280, 1024});
  EXPECT_TRUE(click_area("Bildschirm teilen").empty());
  EXPECT_TRUE(ui.picker_open);
  // The picker's entries are found by their monitor label, and the action carries the index into
  // view.monitors.
  EXPECT_EQ(click_area(monitor_label(view.monitors[1])), (Lines{"ShareMonitor 1"}));
  EXPECT_FALSE(ui.picker_open);
}

TEST_F(RoomFramesTest, LayoutButtonCycles) {
  view = gallery_scene(4).view;
  const char* names[] = {"Kameras rechts", "Kameras unten", "Kameras aus"};
  // The label names the current layout and a click moves on to the next: 0, 1, 2 and back to 0.
  for (int i = 0; i < 3; ++i) {
    click_area(names[i]);
    EXPECT_EQ(ui.camera_layout, (i + 1) % 3);
  }
  // The comparison is true when the area is missing, so this expects the button to be there.
  EXPECT_FALSE(find_recorded_area("Geteilten Bildschirm groß auf die ganze Fläche") == std::nullopt);
  view.screens.clear();
  frames.frame(drawer());
  EXPECT_FALSE(find_recorded_area("Kameras rechts")) << "no layout button without a shared screen";
}

TEST_F(RoomFramesTest, ChatBadgeAndToggle) {
  struct Badge {
    std::uint32_t unread;
    const char* text;
  };
  // Counts up to 9 are shown as they are; above that the badge stays at "9+".
  for (Badge b : {Badge{1, "1"}, Badge{9, "9"}, Badge{12, "9+"}}) {
    view.unread = b.unread;
    frames.frame(drawer());
    EXPECT_TRUE(find_recorded_text(b.text)) << b.unread;
  }
  // Starts from another tab, so the click has to switch to the chat as well as open the panel.
  ui.side_tab = 2;
  EXPECT_TRUE(click_area("Chat").empty());
  EXPECT_TRUE(ui.side_open);
  EXPECT_EQ(ui.side_tab, 0);
}

class ChatInput : public RoomFramesTest {
 protected:
  void SetUp() override {
    ui.side_open = true;
    ui.side_tab = 0;
    frames.frame(drawer());
    auto send = find_recorded_area("send");
    ASSERT_TRUE(send);
    // The field is located from the send button: the click lands 70 points to the left of the
    // button's left edge.
    field = MeetRect{send->x0 - 80, send->y0, send->x0 - 60, send->y1};
    // Gives the field the focus; without it the typed characters would not reach the chat text.
    frames.click(field, drawer());
  }
  Lines frame() { return described(frames.frame(drawer())); }
  MeetRect field;
};

TEST_F(ChatInput, TypingReportsOnlyChanges) {
  Lines all;
  auto add = [&](Lines more) { all.insert(all.end(), more.begin(), more.end()); };
  frames.type("a");
  add(frame());
  // A frame with unchanged text must add nothing, or typing would be reported in every frame.
  add(frame());
  // RoomFrames maps key 8 to Backspace. The field becomes empty, which is reported as "Typing 0".
  frames.key(8);
  add(frame());
  frames.type("b");
  add(frame());
  EXPECT_EQ(all, (Lines{"Typing 1", "Typing 0", "Typing 1"}));
  EXPECT_EQ(ui.chat_text, "b");
}

TEST_F(ChatInput, SendTrimsAndEmpties) {
  frames.type("  word  ");
  EXPECT_EQ(frame(), (Lines{"Typing 1"}));
  EXPECT_EQ(click_area("send"), (Lines{"SendChat word"}));
  EXPECT_EQ(ui.chat_text, "");
  // Sending resets the flag without a "Typing 0" of its own, so the next character typed is
  // reported again.
  EXPECT_FALSE(ui.typing_sent);
}

TEST_F(ChatInput, EnterSendsAndBlanksStay) {
  frames.type("   ");
  // Blanks alone do not count as typing, just as Enter below does not send them.
  EXPECT_TRUE(frame().empty());
  frames.key(13);
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(ui.chat_text, "   ");
  // Clicks the field again, so that the next character reaches it whatever Enter did to the focus.
  frames.click(field, drawer());
  frames.type("x");
  EXPECT_EQ(frame(), (Lines{"Typing 1"}));
  frames.key(13);
  EXPECT_EQ(frame(), (Lines{"SendChat x"}));
}

TEST_F(RoomFramesTest, SwatchClicksSetTheLook) {
  view.avatar_on = true;
  ui.settings_open = true;
  // Skin row swatches come first: index 3 is the fourth skin colour; index 1 is the selected one.
  EXPECT_EQ(click_area("swatch", 3), (Lines{"SetAvatarLook 0 0 3 2 0 0 0"}));
  // The first click did not change the view, so the look still starts from skin 1 and not from the
  // 3 chosen above.
  EXPECT_EQ(click_area("swatch", 1), (Lines{"SetAvatarLook 0 0 1 2 0 0 0"})) << "the selected swatch still emits";
  // The action carries the whole look; only the fifth number changes and the others stay as in the
  // scene.
  EXPECT_EQ(click_area("Pony"), (Lines{"SetAvatarLook 0 0 1 2 3 0 0"}));
  EXPECT_EQ(click_area("Geräte neu suchen"), (Lines{"RescanDevices"}));
  EXPECT_TRUE(click_area("Fertig").empty());
  EXPECT_FALSE(ui.settings_open);
}

TEST_F(RoomFramesTest, ZoomWheelAndDoubleClick) {
  view = gallery_scene(4).view;
  view.region_capable = true;
  frames.frame(drawer());
  auto tile = find_recorded_area("tile");  // the focused screen is drawn first
  ASSERT_TRUE(tile);
  frames.move_to(tile->centre_x(), tile->centre_y() + 40);
  ImGui::GetIO().MouseWheel = 1;
  frames.frame(drawer());
  // One step of the wheel takes the zoom from 1 to 1.125.
  EXPECT_FLOAT_EQ(ui.zoom, 1.125f);
  EXPECT_EQ(ui.anchor, 0);
  // RoomFrames sets the wheel back to 0 after each frame, so this one draws the new zoom without
  // adding to it.
  frames.frame(drawer());
  EXPECT_TRUE(find_recorded_text("ganz")) << "the whole-picture button shows above zoom 1";
  EXPECT_EQ(requested_meet_cursor(), gui::Cursor::GrabOpen);
  frames.press(true);
  frames.frame(drawer());
  EXPECT_EQ(requested_meet_cursor(), gui::Cursor::GrabClosed);
  frames.press(false);
  frames.frame(drawer());
  frames.frame(drawer());
  // Double click resets.
  frames.frame(drawer());
  // A frame lasts 1/60 s, so presses two frames apart lie well within ImGui's default double-click
  // time of 0.3 s.
  for (int i = 0; i < 2; ++i) {
    frames.press(true);
    frames.frame(drawer());
    frames.press(false);
    frames.frame(drawer());
  }
  EXPECT_FLOAT_EQ(ui.zoom, 1.0f);
  EXPECT_EQ(ui.zoom_center, (std::array<float, 2>{0.5f, 0.5f}));
}

TEST_F(RoomFramesTest, OutOfRangeStateAndHugeInputDrawWithoutHarm) {
  view = gallery_scene(9).view;
  ui.zoom = 400;
  ui.zoom_center = {7, -3};
  ui.camera_layout = 9;
  ui.side_tab = 9;
  ui.side_open = true;
  view.people[1].name = std::string(500, 'W') + " \xF0\x9F\x98\x80 e\xCC\x81";
  view.typing = {std::string(500, 'T')};
  // A size of 0 x 0 gives no usable aspect ratio, yet the frame has to be drawn.
  pictures.screens[1] = MeetPicture{nullptr, 0, 0, nullptr};
  frames.frame(drawer());
  // The limit is written back into the UI state: 400 becomes 8.
  EXPECT_FLOAT_EQ(ui.zoom, 8.0f);
  // The centre {7, -3} lies far outside the picture, but the section derived from it has to stay
  // within 0 to 1.
  for (float v : ui.zoom_region) EXPECT_TRUE(v >= 0 && v <= 1) << v;
  // Empties the lists after the frame has begun, while the UI state still holds what the previous
  // frame left there.
  frames.frame([&] {
    view.people.clear();
    view.screens.clear();
    return draw();
  });
  EXPECT_TRUE(find_recorded_text("Noch niemand im Raum."));
}

TEST(RoomStage, NothingUnder40Points) {
  test::RoomFrames frames(300, 80);  // 80 high minus the top bar leaves a 33-point stage
  RoomView view;
  RoomUiState ui;
  RoomPictures pictures;
  frames.frame([&] { return meeting_room_ui(view, ui, pictures); });
  // The room is empty, so a larger stage would show this text; its absence shows that the stage
  // was not drawn.
  EXPECT_FALSE(find_recorded_text("Noch niemand im Raum."));
}

class MiniWindow : public ::testing::Test {
 protected:
  test::RoomFrames frames{260, 330};
  RoomView view = gallery_scene(2).view;
  RoomPictures pictures;
  // The window's third round button changes this, so it has to outlive the frames.
  bool show_me = true;
  std::function<RoomActions()> drawer() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(260, 330));
      ImGui::Begin("##mini", nullptr, ImGuiWindowFlags_NoDecoration);
      RoomActions a = mini_meeting_window(view, pictures, show_me);
      ImGui::End();
      return a;
    };
  }
  // One frame is enough to find an area, because the drawer fixes the window's place and size
  // before it begins.
  Lines click(std::string_view id, std::size_t skip = 0) {
    frames.move_to(-100, -100);
    frames.frame(drawer());
    auto rect = find_recorded_area(id, skip);
    EXPECT_TRUE(rect) << id;
    return rect ? described(frames.click(*rect, drawer())) : Lines{};
  }
};

TEST_F(MiniWindow, RoundButtonsAndPrompts) {
  view.control_requests = {{4, "Lena"}};
  view.waiting = {{90, "Gast"}};
  // The round buttons share one id and are told apart by order: microphone, camera, own picture,
  // leave.
  EXPECT_EQ(click("rund", 0), (Lines{"SetMicMuted 1"}));
  EXPECT_EQ(click("rund", 1), (Lines{"SetCamera 0"}));
  EXPECT_EQ(click("rund", 3), (Lines{"Leave"}));
  EXPECT_EQ(click("Erlauben", 0), (Lines{"AnswerControl 4 1"}));
  // Index 0 refuses Lena's control request; index 1 belongs to the waiting guest and so becomes a
  // Deny.
  EXPECT_EQ(click("Ablehnen", 1), (Lines{"Deny 90"}));
  EXPECT_TRUE(click("rund", 2).empty());
  EXPECT_FALSE(show_me);
}

TEST_F(MiniWindow, NobodyElse) {
  // The first row is the user, so a single row means that nobody else is there.
  view.people.resize(1);
  view.unread = 0;
  show_me = false;
  frames.frame(drawer());
  EXPECT_TRUE(find_recorded_text("Niemand sonst da"));
}

}  // namespace
}  // namespace wl
