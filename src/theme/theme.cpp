/*
 * Turns an appearance into a theme and keeps the one in force for the whole process. theme_for
 * picks a preset and lays a custom accent over it; store_current_theme publishes the result with
 * its text sizes, and readers on other threads take copies under a shared lock. The colour helpers
 * work on premultiplied 8-bit channels, and to_imgui_color converts to the straight alpha the
 * toolkit expects.
 */
#include "theme/theme.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <imgui.h>

#include "theme/theme_store.h"

namespace wl {
namespace {

constexpr Rgba hex(std::uint32_t rgb) {
  return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
              static_cast<std::uint8_t>(rgb), 255};
}

// Field order: bg, panel, surface, selected, input, border, accent, on_accent, accent2, good, muted,
// text, dark, backdrop_glow.
constexpr ThemePreset presets[] = {
    {"hell", "Hell",
     Theme{hex(0xf4f6fb), hex(0xffffff), hex(0xeff2f9), hex(0xe4edff), hex(0xffffff), hex(0xdde3ee),
           hex(0x0b5cff), hex(0xffffff), hex(0x7c3aed), hex(0x149d52), hex(0x677085), hex(0x182030),
           false, false}},
    {"dunkel", "Dunkel",
     Theme{hex(0x13151b), hex(0x1b1e26), hex(0x232731), hex(0x2b3140), hex(0x15181f), hex(0x2d323d),
           hex(0x2f86ff), hex(0xffffff), hex(0x8b5cf6), hex(0x22c55e), hex(0x9aa3b5), hex(0xe8ebf3),
           true, false}},
    {"navy", "Korbeth Navy",
     Theme{hex(0x07090f), hex(0x0e1220), hex(0x121728), hex(0x161e36), hex(0x0a0e1a), hex(0x1e2538),
           hex(0x38bdf8), hex(0x07090f), hex(0x8b5cf6), hex(0x22c55e), hex(0x8b95ab), hex(0xe7ebf3),
           true, true}},
    {"gruen", "Korbhain",
     Theme{hex(0x07090f), hex(0x0d1117), hex(0x12171f), hex(0x161d26), hex(0x0a0d12), hex(0x1d232c),
           hex(0x1bd96a), hex(0x07090f), hex(0xa855f7), hex(0x1bd96a), hex(0x8b959f), hex(0xe7ebf0),
           true, false}},
};
// Refers to the table by position, so reordering the presets changes both the fallback and the
// initial theme.
constexpr const Theme& dunkel_theme = presets[1].theme;

constexpr Rgba on_light_accent = hex(0x10141c);
constexpr Rgba on_dark_accent = hex(0xffffff);

// One mutex covers both fields. Until the first store, readers get this preset and the default
// sizes.
struct CurrentTheme {
  std::shared_mutex mutex;
  Theme theme = dunkel_theme;
  TextSizes sizes;
};

CurrentTheme& current() {
  static CurrentTheme value;
  return value;
}

// Rounds and clamps before narrowing, since a factor above 1 could otherwise wrap the byte.
std::uint8_t scaled_channel(std::uint8_t channel, float factor) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(channel * factor), 0L, 255L));
}

}  // namespace

// Alpha is scaled along with the colour, which keeps the result premultiplied: {200, 100, 0, 255}
// at 20 percent gives {40, 20, 0, 51}.
Rgba at_percent(Rgba color, float percent) {
  const float factor = percent / 100.0f;
  return {scaled_channel(color.r, factor), scaled_channel(color.g, factor), scaled_channel(color.b, factor),
          scaled_channel(color.a, factor)};
}

// The top colour already carries its alpha, so only the lower one is weighted. {40, 20, 0, 51}
// over white keeps 0.8 of it and gives {244, 224, 204, 255}.
Rgba composite_over(Rgba premultiplied, Rgba opaque_below) {
  const float keep = 1.0f - premultiplied.a / 255.0f;
  auto mix = [keep](std::uint8_t top, std::uint8_t below) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(top + below * keep), 0L, 255L));
  };
  return {mix(premultiplied.r, opaque_below.r), mix(premultiplied.g, opaque_below.g),
          mix(premultiplied.b, opaque_below.b), 255};
}

ImVec4 to_imgui_color(Rgba premultiplied) {
  // Returns early because the division by alpha below would be by zero.
  if (premultiplied.a == 0) return ImVec4(0, 0, 0, 0);
  const float alpha = premultiplied.a / 255.0f;
  // Undoes the premultiplication: 40 with alpha 51 becomes about 0.784, the same as 200 of 255.
  // The cap holds channels larger than their alpha at 1.
  auto straight = [alpha](std::uint8_t channel) { return std::min(1.0f, channel / 255.0f / alpha); };
  return ImVec4(straight(premultiplied.r), straight(premultiplied.g), straight(premultiplied.b), alpha);
}

std::span<const ThemePreset> theme_presets() { return presets; }

// The match is exact and case-sensitive. The pointer leads into the static table and stays valid
// for the whole run.
const ThemePreset* find_theme_preset(std::string_view key) {
  for (const auto& preset : presets) {
    if (preset.key == key) return &preset;
  }
  return nullptr;
}

// An unknown preset key falls back to the dark preset. A custom accent replaces only accent and
// on_accent; accent2 and the rest stay with the preset.
Theme theme_for(const Appearance& appearance) {
  const ThemePreset* preset = find_theme_preset(appearance.preset);
  Theme theme = preset ? preset->theme : dunkel_theme;
  if (appearance.accent) {
    const auto [red, green, blue] = *appearance.accent;
    theme.accent = Rgba{red, green, blue, 255};
    // Single precision on purpose: a luminance of exactly 150 must stay 150 and give white.
    const float luminance = 0.299f * static_cast<float>(red) + 0.587f * static_cast<float>(green) +
                            0.114f * static_cast<float>(blue);
    // Pure green reaches about 149.7 and still gets white text; yellow, at about 225.9, gets the
    // dark one.
    theme.on_accent = luminance > 150.0f ? on_light_accent : on_dark_accent;
  }
  return theme;
}

// Returns a copy, so nothing refers to the shared theme once the lock is released.
Theme current_theme() {
  CurrentTheme& value = current();
  std::shared_lock lock(value.mutex);
  return value.theme;
}

TextSizes text_sizes_for(float scale) {
  return TextSizes{20 * scale, 14 * scale, 14 * scale, 14 * scale, 11.5f * scale};
}

TextSizes current_text_sizes() {
  CurrentTheme& value = current();
  std::shared_lock lock(value.mutex);
  return value.sizes;
}

// Both values change under one exclusive lock, so no reader sees a half-written theme. Separate
// calls for theme and sizes may still fall on either side of a store.
void store_current_theme(const Theme& theme, const TextSizes& sizes) {
  CurrentTheme& value = current();
  std::unique_lock lock(value.mutex);
  value.theme = theme;
  value.sizes = sizes;
}

}  // namespace wl
