// Headless frames of the pages and floating windows, and the palette rules they all paint with.
#include <gtest/gtest.h>

#include "meetfenster/gallery.h"
#include "meetfenster/room_ui.h"
#include "room_frames.h"

namespace wl {
namespace {

using test::described;
using Lines = std::vector<std::string>;

// The dark tile colour is derived from the theme's background, while the light preset is held to
// fixed values. The rest pins how the colour helpers round, clamp and convert.
TEST(Palette, ThemeRulesAndTints) {
  Theme dark = theme_for(Appearance::defaults());
  MeetPalette p = make_meet_palette(dark);
  // The casts cut off fractions, so a palette that rounded to nearest could miss by one.
  EXPECT_EQ(p.tile, (Rgba{std::uint8_t(dark.bg.r * 0.62f), std::uint8_t(dark.bg.g * 0.62f),
                          std::uint8_t(dark.bg.b * 0.62f), 255}));
  EXPECT_EQ(p.warn, (Rgba{251, 191, 36, 255}));
  Appearance light_look;
  light_look.preset = "hell";
  MeetPalette light = make_meet_palette(theme_for(light_look));
  EXPECT_FALSE(light.dark);
  EXPECT_EQ(light.tile, (Rgba{232, 236, 244, 255}));
  EXPECT_EQ(light.danger, (Rgba{220, 38, 38, 255}));
  // A tint scales all four channels: alpha 25.5 becomes 26. At 1.5 each channel is clamped on its
  // own, so red 300 stops at 255 while green reaches 150.
  EXPECT_EQ(tint_at({200, 100, 50, 255}, 0.1f), (Rgba{20, 10, 5, 26}));
  EXPECT_EQ(tint_at({200, 100, 50, 255}, 1.5f), (Rgba{255, 150, 75, 255}));
  // Here alpha stays at 255, and blue 62.5 rounds up to 63.
  EXPECT_EQ(scale_rgb({200, 100, 50, 255}, 1.25f), (Rgba{250, 125, 63, 255}));
  // Premultiplied (20, 10, 5, 26) is straight (196, 98, 49) at alpha 26.
  EXPECT_EQ(meet_colour({20, 10, 5, 26}), IM_COL32(196, 98, 49, 26));
  // Zero alpha has no straight colour, and undoing the premultiplication would divide by zero; the
  // result is plain 0.
  EXPECT_EQ(meet_colour({0, 0, 0, 0}), 0u);
}

// Draws the page from a state that tests change between frames. The drawer captures the fixture
// itself, so the next frame sees the change, and it notes one result code per frame drawn.
class PrejoinFrames : public ::testing::Test {
 protected:
  test::RoomFrames frames{900, 800};
  PrejoinState state = sample_prejoin_state();
  std::vector<int> results;
  std::function<RoomActions()> drawer() {
    return [this] {
      results.push_back(prejoin_page(state, nullptr));
      return RoomActions{};
    };
  }
  // Draws once with the pointer far outside to record the areas, then clicks the one asked for.
  // Results are cleared in between so that only frames of the click count. Returns the first code
  // other than 255, or 255 if there was none.
  int click(std::string_view id) {
    frames.move_to(-100, -100);
    frames.frame(drawer());
    auto rect = find_recorded_area(id);
    EXPECT_TRUE(rect) << id;
    results.clear();
    if (rect) frames.click(*rect, drawer());
    for (int r : results)
      if (r != 255) return r;
    return 255;
  }
};

TEST_F(PrejoinFrames, ResultCodes) {
  struct Case {
    const char* id;
    int result;
  };
  for (Case c : {Case{"beitreten", 0}, Case{"zurueck", 1}, Case{"mic", 2}, Case{"cam", 3}})
    EXPECT_EQ(click(c.id), c.result) << c.id;
  // The pointer may still rest on the last button, yet a code belongs to the click alone and must
  // not repeat.
  frames.frame(drawer());
  EXPECT_EQ(results.back(), 255) << "no click, no result";
}

TEST_F(PrejoinFrames, JoiningDisablesJoinOnly) {
  state.joining = true;
  // The button is still drawn and its area recorded, otherwise the helper would fail; it just
  // gives no result.
  EXPECT_EQ(click("beitreten"), 255);
  EXPECT_TRUE(find_recorded_text("Trete bei …"));
  EXPECT_EQ(click("zurueck"), 1);
}

TEST_F(PrejoinFrames, TextsFollowTheState) {
  // A title of spaces counts as blank, so the heading falls back to the room number.
  state.title = "   ";
  state.camera_on = false;
  state.devices_loaded = false;
  state.camera_choice = 9;  // the device went away
  frames.frame(drawer());
  EXPECT_TRUE(find_recorded_text("Meeting 482-913-770"));
  EXPECT_TRUE(find_recorded_text("Kamera ist aus"));
  EXPECT_TRUE(find_recorded_text("Geräte werden eingelesen …"));
  EXPECT_TRUE(find_recorded_text("Standardgerät"));
  // The drawer passes no picture, so a camera that is switched on shows as starting.
  state.camera_on = true;
  frames.frame(drawer());
  EXPECT_TRUE(find_recorded_text("Kamera startet …"));
}

TEST(LobbyFrames, BlankTextsAndCancel) {
  test::RoomFrames frames(380, 500);  // narrower than the card
  std::vector<int> results;
  auto draw = [&](std::string title, std::string message) {
    // Title and message are copied because the returned function outlives this call's parameters;
    // only the results list is shared.
    return [&results, title, message] {
      results.push_back(lobby_page(title, message, 1.0));
      return RoomActions{};
    };
  };
  frames.frame(draw(" ", ""));
  EXPECT_TRUE(find_recorded_text("Bitte kurz warten"));
  EXPECT_TRUE(find_recorded_text("Der Gastgeber lässt dich gleich herein."));
  frames.frame(draw(" Titel ", "  Nachricht"));
  EXPECT_TRUE(find_recorded_text(" Titel ")) << "a title that is not blank stays untrimmed";
  EXPECT_TRUE(find_recorded_text("  Nachricht"));
  auto cancel = find_recorded_area("abbrechen");
  ASSERT_TRUE(cancel);
  EXPECT_LE(cancel->x1, 380.0f);
  results.clear();
  frames.click(*cancel, draw("x", "y"));
  // A click may span several frames, but exactly one of them may report the cancellation.
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1);
}

// Runs the whole room window on gallery scene 8, which starts with the settings open. View and UI
// state live across frames, so a test can change them, draw again and read back what the window
// did to them.
class DialogFrames : public ::testing::Test {
 protected:
  test::RoomFrames frames;
  RoomView view = gallery_scene(8).view;
  RoomUiState ui = gallery_scene(8).ui;
  RoomPictures pictures;
  std::function<RoomActions()> drawer() {
    return [this] { return meeting_room_ui(view, ui, pictures); };
  }
  // Draws twice because Dear ImGui sizes many windows from the previous frame's contents;
  // positions recorded in a window's first frame may not hold.
  void settle() {
    frames.move_to(-100, -100);
    frames.frame(drawer());
    frames.frame(drawer());
  }
  // Returns the actions caused by the click as text. An area that is not found fails the test but
  // gives an empty list, so the test goes on.
  Lines click(std::string_view id) {
    settle();
    auto rect = find_recorded_area(id);
    EXPECT_TRUE(rect) << id;
    return rect ? described(frames.click(*rect, drawer())) : Lines{};
  }
};

TEST_F(DialogFrames, DeviceSettingsTexts) {
  view.camera_choice = 7;
  view.mics = {std::string(35, 'M')};
  // Choice 1 is the first listed device, and its 35 letters are cut to 29 plus an ellipsis.
  view.mic_choice = 1;
  // With no running speaker name the line ends after the arrow.
  view.speaker_running.clear();
  view.gate_on = false;
  settle();
  EXPECT_TRUE(find_recorded_text("Standardgerät")) << "a choice past the list shows the default";
  EXPECT_TRUE(find_recorded_text(std::string(29, 'M') + "\u2026"));
  EXPECT_TRUE(find_recorded_text("läuft: Mikrofonarray → "));
  EXPECT_FALSE(find_recorded_text("geht raus")) << "the gate's meter hides while the gate is off";
  EXPECT_FALSE(find_recorded_text("Haut")) << "the editor hides while the avatar is off";
  view.gate_on = true;
  // A gate that is on but lets nothing through must say so in words.
  view.gate_passes = false;
  settle();
  EXPECT_TRUE(find_recorded_text("gesperrt – es geht gerade nichts raus"));
}

TEST_F(DialogFrames, ShareTheDefaultOrAWindow) {
  ui.settings_open = false;
  ui.picker_open = true;
  settle();
  EXPECT_FALSE(find_recorded_text("NUR EIN PROGRAMM"));
  view.windows = {{"Rechnung.ods", 4711, "Tabellen"}, {"Ohne Programm", 4712, ""}};
  // The area is found by the window's full label, while the action carries the window's number,
  // 4712.
  EXPECT_EQ(click(window_label(view.windows[1])), (Lines{"ShareWindow 4712"}));
  EXPECT_FALSE(ui.picker_open);
  // Sharing has just closed the picker, so it is opened again to show that cancelling closes it
  // too, without any action.
  ui.picker_open = true;
  EXPECT_TRUE(click("Abbrechen").empty());
  EXPECT_FALSE(ui.picker_open);
}

TEST_F(DialogFrames, TopBarPills) {
  ui.settings_open = false;
  view.title = "  ";
  // An empty rate text drops its pill altogether, as does not being the host.
  view.rate_text.clear();
  view.host = false;
  settle();
  EXPECT_TRUE(find_recorded_text("482-913-770")) << "a blank title leaves the room number alone";
  EXPECT_FALSE(find_recorded_text("Gastgeber"));
  EXPECT_FALSE(find_recorded_text("742 kbit/s"));
  EXPECT_TRUE(find_recorded_text("E2E: aus (Server sieht Medien)"));
}

}  // namespace
}  // namespace wl
