#pragma once
// The look sub-page: theme preset cards, the accent colour, text size, corner rounding and reset.
// Every frame edits a fresh copy of the appearance and saves it when it differs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "theme/theme.h"

namespace wl {

void appearance_page(App& app, float width);
void preset_cards(Appearance& copy);
void accent_card(std::optional<std::array<std::uint8_t, 3>>& accent);
void appearance_size_card(Appearance& copy);
// One labelled slider without a number of its own; true when the value moved this frame.
bool slider_row(std::string_view label, float& value, float min, float max, std::string_view value_text);

// The stored rounding of a slider value: rounded to the nearest whole number, limited to 0..255.
std::uint8_t radius_from_slider(float value);
// "85 %" for 0.85.
std::string size_value_text(float scale);
// "13 px" for 12.6.
std::string radius_value_text(float radius);
// The colour edit's floats as 8-bit channels: each clamped to 0..1, then rounded.
std::array<std::uint8_t, 3> accent_from_floats(const float rgb[3]);
// The reset: defaults with the language kept.
Appearance reset_appearance(const Appearance& copy);

}  // namespace wl
