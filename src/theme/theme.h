#pragma once
// The window's look: the theme record every drawing call reads, the four presets, the appearance
// settings of appearance.json, and the mapping from theme to the toolkit's style.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct ImGuiContext;
struct ImGuiStyle;
struct ImVec4;

namespace wl {

// 8-bit red, green, blue, alpha. Preset colours are opaque; a colour "at p %" (`at_percent`) has all
// four channels scaled and is therefore premultiplied. The toolkit wants straight alpha: convert
// with `to_imgui_color` where a colour is handed to it.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Each channel times percent/100, rounded to nearest, clamped to 0..255 (premultiplied result).
Rgba at_percent(Rgba color, float percent);
// A premultiplied colour drawn over an opaque one: what the screen shows.
Rgba composite_over(Rgba premultiplied, Rgba opaque_below);
// Premultiplied 8-bit colour to the toolkit's straight-alpha float colour.
ImVec4 to_imgui_color(Rgba premultiplied);

struct Theme {
  Rgba bg, panel, surface, selected, input, border, accent, on_accent, accent2, good, muted, text;
  bool dark = true;
  bool backdrop_glow = false;
  friend bool operator==(const Theme&, const Theme&) = default;
};

struct ThemePreset {
  std::string_view key;
  std::string_view name;
  Theme theme;
};

// "hell", "dunkel", "navy", "gruen", in this order.
std::span<const ThemePreset> theme_presets();
// The preset of that key; none for an unknown key.
const ThemePreset* find_theme_preset(std::string_view key);

struct Appearance {
  std::string preset = "dunkel";
  std::string lang = "de";
  std::optional<std::string> mic_dev;
  std::optional<std::string> spk_dev;
  std::optional<std::array<std::uint8_t, 3>> accent;
  float scale = 1.0f;
  bool mic_on = false;
  bool snd_on = false;
  std::uint8_t radius = 10;

  static Appearance defaults() { return {}; }
  // All nine fields; scale compared as a float.
  bool eq(const Appearance& other) const;
};

// The preset's colours with the own accent laid over them; an unknown preset gives "dunkel" without
// glow. With an own accent, `on_accent` is #10141c above luminance 150, else white.
Theme theme_for(const Appearance& appearance);

// A copy of the process-wide theme ("dunkel" until the first `apply_theme`); safe from any thread.
Theme current_theme();

// Text sizes in points that `apply_theme` derives from the scale; the font atlas is baked from them.
struct TextSizes {
  float heading = 20, body = 14, button = 14, monospace = 14, small = 11.5f;
  friend bool operator==(const TextSizes&, const TextSizes&) = default;
};
TextSizes text_sizes_for(float scale);
// The sizes of the last `apply_theme` (those of scale 1.0 before it).
TextSizes current_text_sizes();

// What one widget state looks like (premultiplied colours).
struct WidgetVisuals {
  Rgba fill;       // the state's main fill (sliders, check boxes, selectable rows)
  Rgba weak_fill;  // buttons and similar frames
  Rgba outline;
  float outline_width;
  Rgba stroke;  // text and icons
  float stroke_width;
  float rounding;
  float expansion;  // how far the widget grows in this state
};
struct StyleVisuals {
  WidgetVisuals inactive, rest, hovered, pressed;
  Rgba open_weak_fill;  // a menu or combo box that is open
};
StyleVisuals style_visuals(const Theme& theme, std::uint8_t radius);

// Fills a toolkit style from the theme: colours, spacing, rounding. Items not named keep theirs.
void fill_style(ImGuiStyle& style, const Theme& theme, const Appearance& appearance);
// The shell's re-apply test: the style's window background, text-field background and text colour
// still match the theme.
bool style_matches_theme(const ImGuiStyle& style, const Theme& theme);

// Brings the record into effect: session-audio presets, current theme, text sizes, and the style of
// the given toolkit context (none: only the first three).
void apply_theme(ImGuiContext* context, const Appearance& appearance);

// A settings file never needs more; a larger one is treated as damaged.
inline constexpr std::size_t appearance_file_limit = 1024 * 1024;

std::filesystem::path appearance_path();
// Never fails: a missing or bad file (or one over 1 MiB) gives the defaults, a bad key its default.
Appearance load_appearance();
Appearance parse_appearance(std::string_view bytes);
// The file's text: two-space indentation, keys sorted, no line break at the end.
std::string appearance_json(const Appearance& appearance);

// Stores the record in `stored` (the window state's copy), writes appearance.json through a
// temporary file and a rename (write failures are ignored: the settings still hold for this run),
// sets the interface language, applies the theme and repaints the title bars.
void save_appearance(Appearance& stored, ImGuiContext* context, const Appearance& next);

// Title-bar colours as the native layer takes them: 0x00BBGGRR.
struct TitleBarColors {
  bool dark = true;
  std::uint32_t caption = 0, text = 0, border = 0;
  friend bool operator==(const TitleBarColors&, const TitleBarColors&) = default;
};
TitleBarColors title_bar_colors(const Theme& theme);
// The window layer installs the painter that sets the colours on every visible window of the
// process; `paint_title_bars` records the colours and calls it (without a painter it only records).
using TitleBarPainter = std::function<void(const TitleBarColors&)>;
void set_title_bar_painter(TitleBarPainter painter);
void paint_title_bars();
// The colours of the last `paint_title_bars`; none before the first.
std::optional<TitleBarColors> last_title_bar_colors();

}  // namespace wl
