/*
 * Tests the colour arithmetic, the presets and what apply_theme leaves behind. An Appearance is
 * turned into a Theme; applying it sets the process-wide current theme, text sizes and audio
 * preferences and, given a toolkit context, fills that context's style. Tints are premultiplied by
 * alpha while the toolkit blends straight alpha, so tests compare through to_imgui_color or by
 * blending. Because applied state outlives a test, tests apply what they need first, and the start
 * state is checked in a process of its own.
 */
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "audio/audio_preferences.h"
#include "theme/theme.h"

namespace wl {
namespace {

// Reads 0xRRGGBB; each cast keeps the low eight bits, so 0x2b3140 gives 43, 49, 64, and alpha is
// 255.
constexpr Rgba rgb(std::uint32_t v) {
  return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

Appearance appearance_of(const char* preset) {
  Appearance a;
  a.preset = preset;
  return a;
}

Appearance with_accent(std::uint8_t r, std::uint8_t g, std::uint8_t b, const char* preset = "dunkel") {
  Appearance a = appearance_of(preset);
  a.accent = {{r, g, b}};
  return a;
}

// One toolkit context for a test; no renderer is needed to fill a style.
class ToolkitContext {
 public:
  // CreateContext leaves a context that is already current in place, so a second object does not
  // take over by being made.
  ToolkitContext() : context_(ImGui::CreateContext()) {}
  ~ToolkitContext() { ImGui::DestroyContext(context_); }
  ImGuiContext* get() const { return context_; }
  // Makes this context current as a side effect, because GetStyle reads the current one. The
  // reference stays good as long as the context lives.
  ImGuiStyle& style() const {
    ImGui::SetCurrentContext(context_);
    return ImGui::GetStyle();
  }

 private:
  ImGuiContext* context_;
};

// What the toolkit's straight-alpha blending puts on screen for a style colour over an opaque one.
Rgba blended(const ImVec4& straight, Rgba below) {
  ImU32 packed = ImGui::ColorConvertFloat4ToU32(straight);
  auto channel = [&](int shift, std::uint8_t under) {
    float a = ((packed >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    float c = ((packed >> shift) & 0xFF);
    return static_cast<std::uint8_t>(std::lround(c * a + under * (1 - a)));
  };
  return {channel(IM_COL32_R_SHIFT, below.r), channel(IM_COL32_G_SHIFT, below.g), channel(IM_COL32_B_SHIFT, below.b),
          255};
}

void expect_near(Rgba got, Rgba want, int tolerance, const char* what) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << what;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << what;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << what;
}

// The start state is checked in a fresh run of this binary: other tests in the same process apply themes.
TEST(Theme, IsDunkelBeforeTheFirstApply) {
  // The threadsafe style starts the binary anew and runs this test alone; a plain fork would carry
  // along the themes that earlier tests applied.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool fresh = current_theme() == theme_presets()[1].theme && current_text_sizes() == text_sizes_for(1.0f) &&
                     !last_title_bar_colors().has_value();
        std::exit(fresh ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Theme, PresetsInTheirOrderWithTheirColours) {
  auto presets = theme_presets();
  ASSERT_EQ(presets.size(), 4u);
  const char* keys[] = {"hell", "dunkel", "navy", "gruen"};
  const char* names[] = {"Hell", "Dunkel", "Korbeth Navy", "Korbhain"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(presets[i].key, keys[i]);
    EXPECT_EQ(presets[i].name, names[i]);
    EXPECT_EQ(find_theme_preset(keys[i]), &presets[i]);
    EXPECT_EQ(presets[i].theme.dark, i != 0);
    EXPECT_EQ(presets[i].theme.backdrop_glow, i == 2) << "only navy has the glow";
  }
  const Theme& hell = presets[0].theme;
  EXPECT_EQ(hell.bg, rgb(0xf4f6fb));
  EXPECT_EQ(hell.text, rgb(0x182030));
  EXPECT_EQ(presets[1].theme.selected, rgb(0x2b3140));
  EXPECT_EQ(presets[2].theme.accent, rgb(0x38bdf8));
  EXPECT_EQ(presets[2].theme.on_accent, rgb(0x07090f));
  EXPECT_EQ(presets[3].theme.good, rgb(0x1bd96a));
  EXPECT_EQ(presets[3].theme.muted, rgb(0x8b959f));
  EXPECT_EQ(find_theme_preset("Navy"), nullptr);
}

TEST(Theme, UnknownPresetGivesDunkelWithoutGlow) {
  Theme t = theme_for(appearance_of("lila"));
  EXPECT_EQ(t, theme_presets()[1].theme);
  EXPECT_TRUE(t.dark);
  EXPECT_FALSE(t.backdrop_glow);
  EXPECT_TRUE(theme_for(appearance_of("navy")).backdrop_glow);
}

// Dark text needs a luminance above 150; at 150 the text is white. With the usual weights 0.299,
// 0.587 and 0.114, (0, 240, 80) gives 140.88 + 9.12 = 150 and (151, 150, 150) gives 150.299. Two
// cases come to 150 on paper and only rounding decides them, so a change from float to double, or
// another order of the sums, can flip the result.
TEST(Theme, OwnAccentPicksTheTextColourByLuminance) {
  const Rgba dark_text = rgb(0x10141c), white = rgb(0xffffff);
  struct Case {
    Appearance appearance;
    Rgba on_accent;
  };
  const Case cases[] = {
      {with_accent(255, 255, 255), dark_text},
      {with_accent(0, 0, 0), white},
      {with_accent(150, 150, 150), white},  // exactly 150 in single precision
      {with_accent(0, 240, 80), white},     // exactly 150 as well
      {with_accent(19, 221, 128), white},    // 150 in single precision, just above in double
      {with_accent(1, 209, 237), dark_text},  // just above 150 in single precision, 150 in double
      {with_accent(151, 150, 150), dark_text},
      {with_accent(255, 255, 0, "navy"), dark_text},
  };
  for (const auto& c : cases) {
    const auto [r, g, b] = *c.appearance.accent;
    SCOPED_TRACE(testing::Message() << int(r) << "," << int(g) << "," << int(b));
    Theme t = theme_for(c.appearance);
    EXPECT_EQ(t.accent, (Rgba{r, g, b, 255}));
    EXPECT_EQ(t.on_accent, c.on_accent);
    const Theme& preset = find_theme_preset(c.appearance.preset)->theme;
    EXPECT_EQ(t.accent2, preset.accent2) << "the second accent stays the preset's";
    EXPECT_EQ(t.bg, preset.bg);
  }
}

// Alpha shrinks along with the colours, which keeps them premultiplied: at 45 percent, 200, 100,
// 1, 255 become 90, 45, 0.45 and 114.75, rounded to 90, 45, 0, 115.
TEST(Theme, PercentScalesAllFourChannels) {
  EXPECT_EQ(at_percent(Rgba{200, 100, 1, 255}, 45), (Rgba{90, 45, 0, 115}));
  EXPECT_EQ(at_percent(Rgba{255, 255, 255, 255}, 100), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at_percent(Rgba{3, 5, 7, 255}, 50), (Rgba{2, 3, 4, 128}));  // halves round to nearest, away from 0
  EXPECT_EQ(at_percent(Rgba{255, 0, 0, 255}, 0), (Rgba{0, 0, 0, 0}));
}

TEST(Theme, PremultipliedColoursLookTheSameThroughTheToolkit) {
  for (const auto& preset : theme_presets()) {
    for (float percent : {12.0f, 20.0f, 30.0f, 45.0f, 70.0f}) {
      Rgba tint = at_percent(preset.theme.accent, percent);
      for (Rgba below : {preset.theme.bg, preset.theme.panel, preset.theme.input}) {
        // Two ways to the same pixel: the tint converted to straight alpha and blended as the
        // toolkit does, and the premultiplied tint laid over directly. Rounding to 8 bits in
        // between may cost one step per channel.
        expect_near(blended(to_imgui_color(tint), below), composite_over(tint, below), 1, preset.key.data());
      }
    }
  }
  // Undoing the premultiplication means dividing by alpha, so full transparency is a case of its
  // own.
  EXPECT_EQ(to_imgui_color(Rgba{0, 0, 0, 0}).w, 0.0f);
}

TEST(Theme, ApplyHandsTheAudioPresetsOver) {
  Appearance a = appearance_of("hell");
  a.mic_on = true;
  a.snd_on = false;
  a.mic_dev = "USB-Mikrofon";
  a.spk_dev = "";
  apply_theme(nullptr, a);
  EXPECT_TRUE(default_mic_switch());
  EXPECT_FALSE(default_sound_switch());
  EXPECT_EQ(preferred_microphone(), "USB-Mikrofon");
  EXPECT_EQ(preferred_speaker(), std::nullopt) << "an empty name is stored as none";
  EXPECT_EQ(current_theme(), theme_presets()[0].theme);
}

// The sizes at scale 1 follow by division: 27 / 1.35 = 20 for headings, 18.9 / 1.35 = 14 for body,
// button and monospace, and 15.525 / 1.35 = 11.5 for small text.
TEST(Theme, ApplyDerivesTheTextSizesFromTheScale) {
  Appearance a;
  a.scale = 1.35f;
  apply_theme(nullptr, a);
  TextSizes sizes = current_text_sizes();
  EXPECT_FLOAT_EQ(sizes.heading, 27.0f);
  EXPECT_FLOAT_EQ(sizes.body, 18.9f);
  EXPECT_FLOAT_EQ(sizes.button, 18.9f);
  EXPECT_FLOAT_EQ(sizes.monospace, 18.9f);
  EXPECT_FLOAT_EQ(sizes.small, 15.525f);
}

// Takes the theme's premultiplied colour and converts it first, as the style holds straight alpha.
void expect_style_color(const ImGuiStyle& style, ImGuiCol item, Rgba premultiplied, const char* what) {
  const ImVec4 want = to_imgui_color(premultiplied);
  const ImVec4& got = style.Colors[item];
  EXPECT_NEAR(got.x, want.x, 1e-4) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4) << what;
  EXPECT_NEAR(got.w, want.w, 1e-4) << what;
}

TEST(Theme, ApplyInstallsTheStyleOfEveryPreset) {
  for (const auto& preset : theme_presets()) {
    SCOPED_TRACE(preset.key.data());
    // A new context for every preset, so a colour that apply_theme left out can't be hidden by the
    // preset before.
    ToolkitContext toolkit;
    Appearance a = appearance_of(preset.key.data());
    a.radius = 9;
    apply_theme(toolkit.get(), a);
    const ImGuiStyle& style = toolkit.style();
    const Theme& t = preset.theme;
    expect_style_color(style, ImGuiCol_Text, t.text, "text");
    expect_style_color(style, ImGuiCol_TextDisabled, at_percent(t.muted, 45), "weak text");
    expect_style_color(style, ImGuiCol_WindowBg, t.bg, "panel background");
    expect_style_color(style, ImGuiCol_PopupBg, t.panel, "window background");
    expect_style_color(style, ImGuiCol_FrameBg, t.input, "text fields");
    expect_style_color(style, ImGuiCol_TableRowBgAlt, t.surface, "stripes");
    expect_style_color(style, ImGuiCol_Border, t.border, "window outline");
    expect_style_color(style, ImGuiCol_Header, at_percent(t.accent, 30), "selection");
    expect_style_color(style, ImGuiCol_Button, t.surface, "button at rest");
    expect_style_color(style, ImGuiCol_ButtonHovered, at_percent(t.accent, t.dark ? 20 : 12), "button hovered");
    expect_style_color(style, ImGuiCol_ButtonActive, at_percent(t.accent, 30), "button pressed");
    // Rounding depends on the radius of 9: windows get 9 + 4 = 13, while frames stop at 4.
    EXPECT_FLOAT_EQ(style.WindowRounding, 13.0f);
    EXPECT_FLOAT_EQ(style.FrameRounding, 4.0f);
    EXPECT_FLOAT_EQ(style.ItemSpacing.x, 6.0f);
    EXPECT_FLOAT_EQ(style.ItemSpacing.y, 4.0f);
    EXPECT_FLOAT_EQ(style.FramePadding.x, 11.0f);
    EXPECT_FLOAT_EQ(style.FramePadding.y, 5.0f);
    EXPECT_FLOAT_EQ(style.WindowPadding.x, 12.0f);
    EXPECT_FLOAT_EQ(style.WindowPadding.y, 12.0f);
    EXPECT_FLOAT_EQ(style.WindowBorderSize, 1.0f);
    EXPECT_TRUE(style_matches_theme(style, t));
  }
}

TEST(Theme, SmallRadiusAndSmallTextKeepTheirLimits) {
  ToolkitContext toolkit;
  Appearance a;
  a.radius = 2;
  a.scale = 0.85f;
  apply_theme(toolkit.get(), a);
  const ImGuiStyle& style = toolkit.style();
  EXPECT_FLOAT_EQ(style.FrameRounding, 2.0f);
  EXPECT_FLOAT_EQ(style.WindowRounding, 6.0f);
  // Button text at this scale is 14 * 0.85 = 11.9 high, and a padding of 5 above and below would
  // make only 21.9, so the padding has to grow to at least 6.05.
  EXPECT_GE(text_sizes_for(0.85f).button + 2 * style.FramePadding.y, 24.0f) << "interactive widgets stay 24 high";
}

TEST(Theme, StyleCheckNoticesWhenTheToolkitSwitchedItsOwnColours) {
  ToolkitContext toolkit;
  apply_theme(toolkit.get(), appearance_of("navy"));
  ImGuiStyle& style = toolkit.style();
  ASSERT_TRUE(style_matches_theme(style, current_theme()));
  // Overwrites the colours in the context's own style, since style is a reference; the second
  // apply has to restore them in place.
  ImGui::StyleColorsLight(&style);
  EXPECT_FALSE(style_matches_theme(style, current_theme()));
  apply_theme(toolkit.get(), appearance_of("navy"));
  EXPECT_TRUE(style_matches_theme(style, current_theme()));
}

TEST(Theme, ApplyLeavesTheCallersCurrentContextAlone) {
  ToolkitContext mine, other;
  ImGui::SetCurrentContext(mine.get());
  apply_theme(other.get(), appearance_of("hell"));
  EXPECT_EQ(ImGui::GetCurrentContext(), mine.get());
}

// The light preset has rest colours of its own and a 12 percent hover tint; the dark one uses
// surface, border and 20 percent. Rounding is the radius capped at 4, so 10 gives 4 and 3 stays 3.
TEST(Theme, VisualsPerStateFollowTheTable) {
  const Theme& light = theme_presets()[0].theme;
  StyleVisuals v = style_visuals(light, 10);
  EXPECT_EQ(v.rest.fill, rgb(0xc4cddd));
  EXPECT_EQ(v.rest.outline, rgb(0xbfc8d8));
  EXPECT_EQ(v.hovered.weak_fill, at_percent(light.accent, 12));
  EXPECT_EQ(v.hovered.fill, at_percent(light.accent, 45));
  EXPECT_EQ(v.hovered.outline, at_percent(light.accent, 70));
  EXPECT_FLOAT_EQ(v.hovered.expansion, 1.0f);
  EXPECT_EQ(v.pressed.stroke, light.accent) << "pressed buttons show accent text";
  EXPECT_EQ(v.pressed.weak_fill, at_percent(light.accent, 30));
  EXPECT_EQ(v.open_weak_fill, light.selected);
  EXPECT_EQ(v.inactive.fill, light.panel);
  EXPECT_FLOAT_EQ(v.rest.rounding, 4.0f);
  const Theme& dark = theme_presets()[1].theme;
  StyleVisuals d = style_visuals(dark, 3);
  EXPECT_EQ(d.rest.fill, dark.surface);
  EXPECT_EQ(d.rest.outline, dark.border);
  EXPECT_EQ(d.hovered.weak_fill, at_percent(dark.accent, 20));
  EXPECT_FLOAT_EQ(d.pressed.rounding, 3.0f);
}

TEST(TitleBars, RecordTheCurrentThemeAndCallThePainter) {
  std::vector<TitleBarColors> painted;
  // The painter keeps a reference to painted, so it has to be removed before the vector goes out
  // of scope.
  set_title_bar_painter([&](const TitleBarColors& c) { painted.push_back(c); });
  apply_theme(nullptr, appearance_of("hell"));
  paint_title_bars();
  apply_theme(nullptr, appearance_of("dunkel"));
  paint_title_bars();
  set_title_bar_painter(nullptr);
  ASSERT_EQ(painted.size(), 2u);
  // Colours are in 0x00BBGGRR order: the light text 0x182030 becomes 0x00302018.
  EXPECT_EQ(painted[0], (TitleBarColors{false, 0x00ffffff, 0x00302018, 0x00eee3dd}));
  EXPECT_EQ(painted[1], (TitleBarColors{true, 0x00261e1b, 0x00f3ebe8, 0x003d322d}));
  EXPECT_EQ(last_title_bar_colors(), painted[1]);
}

TEST(Theme, ReadersNeverSeeAHalfWrittenTheme) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  const Theme& a = theme_presets()[0].theme;
  const Theme& b = theme_presets()[2].theme;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        Theme t = current_theme();
        // A torn copy would mix fields of two themes and equal neither. The third comparison
        // allows dunkel, which is in force before the first apply.
        if (!(t == a) && !(t == b) && !(t == theme_presets()[1].theme)) ++torn;
      }
    });
  }
  for (int i = 0; i < 5000; ++i) apply_theme(nullptr, appearance_of(i % 2 ? "hell" : "navy"));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace wl
