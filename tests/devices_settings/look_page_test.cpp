// The look sub-page: presets, accent, sliders and reset, on the edited copy and through frames.
#include <gtest/gtest.h>

#include <fstream>

#include "app/appearance_page.h"
#include "devices_settings/frame_driver.h"
#include "texts/texts.h"

namespace wl {
namespace {

// The stored radius is a byte, rounded and then clamped: 12.6 gives 13, 12.4 gives 12, -3 gives 0
// and 900 gives 255. The text is rounded but not clamped, so -3 reads "-3 px" while 0 is what gets
// stored.
TEST(LookValues, RadiusRoundsToTheNearestWholeNumber) {
  struct Case {
    float slider;
    std::uint8_t stored;
    const char* text;
  };
  for (Case c : {Case{12.6f, 13, "13 px"}, Case{12.4f, 12, "12 px"}, Case{0.0f, 0, "0 px"}, Case{16.0f, 16, "16 px"},
                 Case{-3.0f, 0, "-3 px"}, Case{900.0f, 255, "900 px"}}) {
    EXPECT_EQ(radius_from_slider(c.slider), c.stored) << c.slider;
    EXPECT_EQ(radius_value_text(c.slider), c.text) << c.slider;
  }
}

TEST(LookValues, SizeTextIsThePercentage) {
  EXPECT_EQ(size_value_text(0.85f), "85 %");
  EXPECT_EQ(size_value_text(1.35f), "135 %");
  EXPECT_EQ(size_value_text(1.0f), "100 %");
}

TEST(LookValues, ColourEditValuesAreClamped) {
  // Below the range goes to 0 and above it to 255. NaN compares false with everything, so a plain
  // min/max clamp may let it through; here it has to end as 0.
  const float wild[3] = {-0.5f, 1.7f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(accent_from_floats(wild), (std::array<std::uint8_t, 3>{0, 255, 0}));
  // A byte divided by 255 is seldom exact in float, so the way back has to round: every channel
  // must return as the byte it came from.
  const float sky[3] = {0x38 / 255.0f, 0xbd / 255.0f, 0xf8 / 255.0f};
  EXPECT_EQ(accent_from_floats(sky), (std::array<std::uint8_t, 3>{0x38, 0xbd, 0xf8}));
}

TEST(LookValues, ResetKeepsTheLanguageAndClearsTheAudioChoices) {
  Appearance edited;
  edited.lang = "en";
  edited.preset = "hell";
  edited.mic_dev = "Mikro";
  edited.spk_dev = "Box";
  edited.mic_on = edited.snd_on = true;
  edited.accent = std::array<std::uint8_t, 3>{1, 2, 3};
  Appearance reset = reset_appearance(edited);
  EXPECT_EQ(reset.lang, "en");
  // The expected value differs from the defaults in the language alone, so a preset, accent or
  // audio choice that survived the reset breaks the comparison.
  Appearance expected = Appearance::defaults();
  expected.lang = "en";
  EXPECT_TRUE(reset.eq(expected));
}

// The frame driver is a base and app a member, so app is destroyed while the widget observer is
// still set. Tests draw at least one frame before a click, because click() finds its target in the
// rects that frame recorded.
class LookFrames : public ::testing::Test, protected test::FrameDriver {
 protected:
  void SetUp() override {
    set_ui_language_from("de");
    app = make_app();
    app->page = Page::Settings;
    app->settings_page = SettingsPage::Look;
  }
  // A missing file reads as an empty string, so a search in it simply finds nothing.
  std::string file_text() {
    std::ifstream in(appearance_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::unique_ptr<App> app;
};

TEST_F(LookFrames, PresetClickSavesAndChangesTheNextBackground) {
  for (int i = 0; i < 3; ++i) frame(*app);
  EXPECT_FALSE(std::filesystem::exists(appearance_path()));  // drawing alone writes nothing
  click(*app, "preset:hell");
  EXPECT_EQ(app->appearance.preset, "hell");
  // The quotes belong to the search: they match the whole JSON string, not a longer word that
  // contains it.
  EXPECT_NE(file_text().find("\"hell\""), std::string::npos);
  EXPECT_EQ(current_theme().bg, find_theme_preset("hell")->theme.bg);
  auto written = std::filesystem::last_write_time(appearance_path());
  click(*app, "preset:hell");  // the chosen one again: nothing to save
  EXPECT_EQ(std::filesystem::last_write_time(appearance_path()), written);
}

TEST_F(LookFrames, SwatchKeepsItsAccentAcrossPresetsUntilTheSelectableClearsIt) {
  frame(*app);
  click(*app, "swatch:Rot");
  ASSERT_TRUE(app->appearance.accent);
  EXPECT_EQ(*app->appearance.accent, (std::array<std::uint8_t, 3>{0xef, 0x44, 0x44}));
  click(*app, "preset:navy");
  // Choosing a preset leaves an accent of one's own in place; only the "accent:preset" entry
  // empties the optional.
  EXPECT_TRUE(app->appearance.accent);
  click(*app, "accent:preset");
  EXPECT_FALSE(app->appearance.accent);
}

// Each swatch is followed by 4 points, the last one by 6 more before the colour edit.
TEST_F(LookFrames, SwatchesStand4ApartAndTheColourEdit10AfterThem) {
  frame(*app);
  frame(*app);
  struct Gap {
    const char* left;
    const char* right;
    float points;
  } gaps[] = {{"swatch:Blau", "swatch:Himmel", 4}, {"swatch:Orange", "swatch:Rot", 4}, {"swatch:Rot", "accent:edit", 4 + 6}};
  for (const Gap& gap : gaps) {
    ASSERT_TRUE(laid_out(gap.left) && laid_out(gap.right)) << gap.left << " " << gap.right;
    // Measured from the right edge of one widget to the left edge of the next, so the widgets' own
    // widths do not matter.
    EXPECT_FLOAT_EQ(rects[gap.right].x0 - rects[gap.left].x1, gap.points) << gap.left << " to " << gap.right;
  }
}

TEST_F(LookFrames, ResetButtonRestoresDefaultsWithTheLanguage) {
  Appearance changed = app->appearance;
  changed.preset = "gruen";
  changed.lang = "en";
  changed.mic_dev = "Mikro";
  save_appearance(app->appearance, ImGui::GetCurrentContext(), changed);
  frame(*app);
  // The label is looked up after the frame was drawn, so it is the name the button was laid out
  // under in the current language.
  click(*app, tr("set.reset"));
  EXPECT_EQ(app->appearance.preset, "dunkel");
  EXPECT_EQ(app->appearance.lang, "en");
  EXPECT_FALSE(app->appearance.mic_dev);
  // The UI language is global and outlives this test's app, so it is put back.
  set_ui_language_from("de");
}

TEST_F(LookFrames, DragWritesEveryChangingFrameAndRebakesTheFontsOnRelease) {
  frame(*app);
  const std::string slider = std::string("slider:") + tr("set.size");
  ASSERT_TRUE(laid_out(slider));
  // A copy, because later frames overwrite the entry in rects.
  WidgetRect rect = rects[slider];
  ImGuiIO& io = ImGui::GetIO();
  float y = (rect.y0 + rect.y1) / 2;
  io.MousePos = ImVec2(rect.x0 + 20, y);
  // One frame with the pointer resting on the slider before the press, as click() does it.
  frame(*app);
  io.MouseDown[0] = true;
  frame(*app);
  const TextSizes before = app->font_sizes_in_use;
  // Read after the press, which may itself move the value, so the first step is compared with what
  // the press left.
  float last_scale = app->appearance.scale;
  for (int step = 1; step <= 5; ++step) {
    // The pointer visits 60, 100, 140, 180 and 220 points from the left edge; each stop must give
    // a new scale.
    io.MousePos = ImVec2(rect.x0 + 20 + 40.0f * step, y);
    frame(*app);
    EXPECT_NE(app->appearance.scale, last_scale) << step;
    last_scale = app->appearance.scale;
    EXPECT_EQ(parse_appearance(file_text()).scale, last_scale) << "written in the frame it changed";
    EXPECT_EQ(app->font_sizes_in_use, before) << "no rebake while the slider is held";
  }
  auto written = std::filesystem::last_write_time(appearance_path());
  for (int still = 0; still < 3; ++still) frame(*app);  // held still: nothing to write
  EXPECT_EQ(std::filesystem::last_write_time(appearance_path()), written);
  io.MouseDown[0] = false;
  frame(*app);
  frame(*app);
  // The release is seen in the first of the two frames, and the new fonts must be in use by the
  // end of the second, at the scale the drag ended on.
  EXPECT_EQ(app->font_sizes_in_use, text_sizes_for(last_scale));
  EXPECT_NE(app->font_sizes_in_use, before);
}

// The arguments are the sizes in use, the sizes wanted and whether a slider is held. A change from
// 1.0 to 1.2 waits while it is held and is due as soon as it is let go.
TEST(LookValues, FontsAreRebakedOnlyWhenSizesDifferAndNoSliderIsHeld) {
  TextSizes base = text_sizes_for(1.0f), larger = text_sizes_for(1.2f);
  EXPECT_FALSE(font_rebake_due(base, base, false));
  EXPECT_FALSE(font_rebake_due(base, larger, true));
  EXPECT_TRUE(font_rebake_due(base, larger, false));
}

}  // namespace
}  // namespace wl
