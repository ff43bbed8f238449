// The cards' pure pieces and their bad input, in headless frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/about_audio_cards.h"
#include "app/meetings_tab.h"
#include "app/settings_cards.h"
#include "app/settings_frame.h"
#include "datafiles/folders.h"
#include "devices_settings/frame_driver.h"
#include "texts/texts.h"

namespace wl {
namespace {

TEST(LanguageChoices, OnlyEnglishShowsEnglish) {
  for (auto [lang, shown] : {std::pair{"de", "Deutsch"}, std::pair{"en", "English"}, std::pair{"fr", "Deutsch"},
                             std::pair{"", "Deutsch"}, std::pair{"en-GB", "Deutsch"}}) {
    EXPECT_STREQ(language_shown(lang), shown) << lang;
  }
}

TEST(JoinCard, TheIdIsTrimmedAndThePasswordKeptAsTyped) {
  struct Case {
    const char* id;
    const char* password;
    std::optional<std::string> joined;
  };
  for (const Case& c : {Case{"  123-456-789  ", " pw ", "123-456-789"}, Case{"abc", "", "abc"},
                        Case{"   ", "pw", std::nullopt}, Case{"", "", std::nullopt}, Case{"\t1 2\n", "x", "1 2"}}) {
    auto meeting = meeting_to_join(c.id, c.password);
    ASSERT_EQ(meeting.has_value(), c.joined.has_value()) << c.id;
    if (!meeting) continue;
    EXPECT_EQ(meeting->id, *c.joined);
    EXPECT_EQ(meeting->passwort, c.password);
    EXPECT_TRUE(meeting->titel.empty() && meeting->termin_text.empty() && meeting->e2e.empty());
  }
}

TEST(LevelBar, FillsByPercentAndDrawsNothingUnderHalfAPoint) {
  for (auto [level, width] : {std::pair{0u, 0.0f}, std::pair{1u, 0.0f}, std::pair{2u, 0.88f}, std::pair{50u, 22.0f},
                              std::pair{100u, 44.0f}, std::pair{150u, 44.0f}}) {
    EXPECT_FLOAT_EQ(level_fill_width(level), width) << level;
  }
}

class CardsFrames : public ::testing::Test, protected test::FrameDriver {
 protected:
  void SetUp() override {
    set_ui_language_from("de");
    app = make_app();
    app->page = Page::Settings;
  }
  std::unique_ptr<App> app;
};

// Names from the system may be long, broken UTF-8 or gone: drawn, never a crash, the stored one kept.
TEST_F(CardsFrames, StrangeDeviceNamesAreDrawnAndAGoneOneIsSaid) {
  app->settings_page = SettingsPage::Audio;
  std::string broken = "Mikro \xff\xfe kaputt";
  app->microphone_names = {std::string(5000, 'M'), broken, "USB"};
  app->speaker_names = {"Lautsprecher"};
  app->default_microphone = broken;
  app->default_speaker = "Lautsprecher";
  app->appearance.mic_dev = "Weg";
  frame(*app);
  click(*app, "device:set.mic_dev");
  frame(*app);
  EXPECT_TRUE(laid_out("device-entry:" + broken));
  EXPECT_TRUE(laid_out("gone:set.mic_dev"));
  EXPECT_FALSE(laid_out("gone:set.spk_dev"));
  EXPECT_EQ(app->appearance.mic_dev, std::optional<std::string>("Weg"));
  EXPECT_EQ(device_choice_shown(std::nullopt, "USB"), std::string(tr("set.dev_default")) + " (USB)");
  EXPECT_EQ(device_choice_shown(std::string("USB"), "X"), "USB");
}

// With an empty list nothing counts as gone.
TEST_F(CardsFrames, AnEmptyListSaysNothingIsGone) {
  app->settings_page = SettingsPage::Audio;
  app->appearance.mic_dev = "Weg";
  app->microphone_names.clear();
  app->speaker_names = {"Lautsprecher"};  // keeps the frame from reading the system's lists
  frame(*app);
  EXPECT_FALSE(laid_out("gone:set.mic_dev"));
}

// An unknown language stays until one is chosen; choosing "Deutsch" then is a change and is stored.
TEST_F(CardsFrames, AnUnknownLanguageStaysUntilOneIsChosen) {
  app->appearance.lang = "fr";
  frame(*app);
  click(*app, "set.lang");
  frame(*app);
  EXPECT_EQ(app->appearance.lang, "fr");
  click(*app, "lang:Deutsch");
  EXPECT_EQ(app->appearance.lang, "de");
  EXPECT_TRUE(std::filesystem::exists(config_folder() / "appearance.json"));
}

// Whether an entry is drawn marked: a box in the toolkit's header colour over the entry's middle.
bool drawn_marked(const WidgetRect& entry) {
  const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
  const ImVec2 middle((entry.x0 + entry.x1) / 2, (entry.y0 + entry.y1) / 2);
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (!window->Active) continue;
    const auto& vertices = window->DrawList->VtxBuffer;
    for (int i = 0; i < vertices.Size;) {
      if (vertices[i].col != header) {
        ++i;
        continue;
      }
      ImRect box(vertices[i].pos, vertices[i].pos);
      for (; i < vertices.Size && vertices[i].col == header; ++i) box.Add(vertices[i].pos);
      if (box.Contains(middle)) return true;
    }
  }
  return false;
}

// The open language list marks the current language only; any other code marks nothing.
TEST_F(CardsFrames, TheLanguageListMarksTheCurrentLanguage) {
  struct Case {
    const char* lang;
    bool deutsch;
    bool english;
  };
  app->settings_page = SettingsPage::General;
  frame(*app);
  click(*app, "set.lang");
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // away from the entries: none drawn as hovered
  for (const Case& c : {Case{"de", true, false}, Case{"en", false, true}, Case{"fr", false, false},
                        Case{"", false, false}, Case{"EN", false, false}}) {
    SCOPED_TRACE(c.lang);
    app->appearance.lang = c.lang;
    rects.clear();
    frame(*app);
    ASSERT_TRUE(laid_out("lang:Deutsch") && laid_out("lang:English"));
    EXPECT_EQ(drawn_marked(rects.at("lang:Deutsch")), c.deutsch);
    EXPECT_EQ(drawn_marked(rects.at("lang:English")), c.english);
    EXPECT_EQ(app->appearance.lang, c.lang);  // drawing the list chose nothing
  }
  EXPECT_FALSE(std::filesystem::exists(config_folder() / "appearance.json"));
}

}  // namespace
}  // namespace wl
