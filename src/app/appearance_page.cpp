/*
 * Draws the look sub-page and turns its clicks and drags into a changed appearance. Each frame,
 * appearance_page copies the stored appearance, lets the preset, accent and size cards write into
 * that copy, and saves it once at the end if it differs. A card drawn later therefore sees, and
 * can override, what an earlier one wrote in the same frame. Small conversion functions turn
 * slider and colour floats into stored bytes and display texts. New text sizes are handed to the
 * window's fonts only when no widget is being held.
 */
#include "app/appearance_page.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/page_card.h"
#include "app/widgets.h"
#include "texts/texts.h"

namespace wl {

namespace {

const ImVec2 kPresetCardSize(140.0f, 74.0f);
constexpr float kSwatchSize = 22.0f;
constexpr float kLabelCellWidth = 108.0f;
constexpr float kRowHeight = 22.0f;

// The hover text also serves as the swatch's ImGui ID and as part of its noted widget name, so it
// must differ between entries.
struct Swatch {
  const char* hover;
  std::array<std::uint8_t, 3> rgb;
};
constexpr std::array<Swatch, 6> kSwatches{{
    {"Blau", {0x2f, 0x86, 0xff}},
    {"Himmel", {0x38, 0xbd, 0xf8}},
    {"Gruen", {0x1b, 0xd9, 0x6a}},
    {"Violett", {0xa8, 0x55, 0xf7}},
    {"Orange", {0xf5, 0x9e, 0x0b}},
    {"Rot", {0xef, 0x44, 0x44}},
}};

ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }
void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

void preset_card(const ThemePreset& preset, Appearance& copy, const Theme& current) {
  ImGui::PushID(preset.key.data(), preset.key.data() + preset.key.size());
  ImVec2 at = ImGui::GetCursorScreenPos();
  // The invisible button reserves the space and takes the click; the miniature is then painted
  // over its area without moving the cursor.
  bool clicked = ImGui::InvisibleButton("##preset", kPresetCardSize);
  note_widget(std::string("preset:") + std::string(preset.key));
  ImGui::PopID();
  const Theme& look = preset.theme;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  auto rect = [&](float x, float y, float w, float h, Rgba color, float radius) {
    draw->AddRectFilled(ImVec2(at.x + x, at.y + y), ImVec2(at.x + x + w, at.y + y + h), u32(color), radius);
  };
  rect(0, 0, kPresetCardSize.x, kPresetCardSize.y, look.bg, 8.0f);
  rect(9, 9, 122, 18, look.panel, 5.0f);
  rect(9, 33, 54, 10, look.accent, 4.0f);
  rect(68, 33, 38, 10, look.surface, 4.0f);
  std::string name(preset.name);
  draw->AddText(ImGui::GetFont(), 12.0f, ImVec2(at.x + 10, at.y + 50), u32(look.text), name.c_str());
  bool chosen = copy.preset == preset.key;
  draw->AddRect(at, ImVec2(at.x + kPresetCardSize.x, at.y + kPresetCardSize.y),
                u32(chosen ? current.accent : current.border), 8.0f, 0, chosen ? 2.0f : 1.0f);
  // Applied after painting, so this card's thick outline appears in the next frame.
  if (clicked) copy.preset = std::string(preset.key);
}

}  // namespace

std::uint8_t radius_from_slider(float value) {
  // std::clamp lets NaN through and converting NaN to an integer is undefined, so non-finite
  // values are caught first. 300 ends as 255.
  if (!std::isfinite(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

std::string size_value_text(float scale) {
  return std::to_string(static_cast<long>(std::lround(scale * 100.0f))) + " %";
}

std::string radius_value_text(float radius) { return std::to_string(static_cast<long>(std::lround(radius))) + " px"; }

std::array<std::uint8_t, 3> accent_from_floats(const float rgb[3]) {
  std::array<std::uint8_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // A channel of 0.5 becomes 127.5 and is stored as 128; 1.2 is limited to 255, and a non-finite
    // value gives 0.
    float v = std::isfinite(rgb[i]) ? std::clamp(rgb[i], 0.0f, 1.0f) : 0.0f;
    out[i] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
  }
  return out;
}

Appearance reset_appearance(const Appearance& copy) {
  Appearance fresh = Appearance::defaults();
  // The language shares this record but has no control on this page, so it is carried over; the
  // preset and the accent fall back to their defaults.
  fresh.lang = copy.lang;
  return fresh;
}

void preset_cards(Appearance& copy) {
  Theme current = current_theme();
  float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  bool first = true;
  for (const ThemePreset& preset : theme_presets()) {
    if (!first) {
      // Left to right, wrapping when the next card would pass the card's right edge.
      ImGui::SameLine(0, 6.0f);
      // SameLine has already moved the cursor to where the next card would start, and NewLine
      // takes it to a fresh row. With the left edge at 0 and the right at 450, the third card ends
      // at 432 and the fourth would end at 578, so it wraps.
      if (ImGui::GetCursorScreenPos().x + kPresetCardSize.x > right) ImGui::NewLine();
    }
    first = false;
    preset_card(preset, copy, current);
  }
}

void accent_card(std::optional<std::array<std::uint8_t, 3>>& accent) {
  Theme theme = current_theme();
  {
    std::string label = tr("set.accent_preset");
    ImVec2 size = ImGui::CalcTextSize(label.c_str());
    // An empty accent means the preset's own colour. The explicit size keeps this entry as wide as
    // its text; a Selectable without one would fill the row and push the swatches out.
    if (ImGui::Selectable(label.c_str(), !accent.has_value(), 0, size)) accent.reset();
    note_widget("accent:preset");
  }
  ImGui::SameLine(0, 6.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const Swatch& swatch : kSwatches) {
    ImGui::PushID(swatch.hover);
    ImVec2 at = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(kSwatchSize, kSwatchSize));
    note_widget(std::string("swatch:") + swatch.hover);
    ImGui::PopID();
    Rgba color{swatch.rgb[0], swatch.rgb[1], swatch.rgb[2], 255};
    draw->AddRectFilled(at, ImVec2(at.x + kSwatchSize, at.y + kSwatchSize), u32(color), 11.0f);
    if (accent && *accent == swatch.rgb) {
      draw->AddRect(ImVec2(at.x - 2, at.y - 2), ImVec2(at.x + kSwatchSize + 2, at.y + kSwatchSize + 2), u32(theme.text),
                    13.0f, 0, 2.0f);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", swatch.hover);
    if (clicked) accent = swatch.rgb;
    ImGui::SameLine(0, 4.0f);
  }
  ImGui::SameLine(0, 4.0f + 6.0f);  // the last swatch's 4 points and 6 more
  // Without an own accent the edit starts from the theme's colour. Only a change made in it stores
  // a value, so merely showing the card leaves the accent empty.
  std::array<std::uint8_t, 3> shown = accent.value_or(std::array<std::uint8_t, 3>{theme.accent.r, theme.accent.g, theme.accent.b});
  float rgb[3] = {shown[0] / 255.0f, shown[1] / 255.0f, shown[2] / 255.0f};
  if (ImGui::ColorEdit3("##accent_edit", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
    accent = accent_from_floats(rgb);
  }
  note_widget("accent:edit");
}

// The caller builds the value text before the slider runs, so during a drag the number shown is
// the one from the start of the frame.
bool slider_row(std::string_view label, float& value, float min, float max, std::string_view value_text) {
  Theme theme = current_theme();
  float left = ImGui::GetCursorScreenPos().x;
  float row_width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImVec2 cell = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kLabelCellWidth, kRowHeight));
  std::string text(label);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), 12.5f, ImVec2(cell.x, cell.y + (kRowHeight - 12.5f) * 0.5f),
                                      u32(theme.muted), text.c_str());
  ImGui::EndGroup();
  ImGui::SameLine();
  // The slider takes what the label leaves, less 66 points for the value text. In a row 500 wide
  // with the slider starting 116 in, that is 500 - 116 - 66 = 318.
  float slider_width = std::clamp(row_width - (ImGui::GetCursorScreenPos().x - left) - 66.0f, 90.0f, 460.0f);
  ImGui::SetNextItemWidth(slider_width);
  ImGui::PushID(text.c_str());
  float before = value;
  ImGui::SliderFloat("##slider", &value, min, max, "", ImGuiSliderFlags_NoRoundToFormat);
  note_widget("slider:" + text);
  ImGui::PopID();
  ImGui::SameLine();
  sized_label(value_text, 12.5f, theme.text);
  return value != before;
}

void appearance_size_card(Appearance& copy) {
  slider_row(tr("set.size"), copy.scale, 0.85f, 1.35f, size_value_text(copy.scale));
  space(6.0f);
  // The slider needs a float, while the stored radius is a whole number. A drag that still rounds
  // to the old number leaves the copy unchanged, so it causes no save.
  float radius = copy.radius;
  if (slider_row(tr("set.radius"), radius, 0.0f, 16.0f, radius_value_text(radius))) {
    copy.radius = radius_from_slider(radius);
  }
  space(6.0f);
  // Comes last so that the reset also replaces what the sliders wrote in this frame.
  if (secondary_button(tr("set.reset"))) copy = reset_appearance(copy);
}

// Waiting for the release avoids rebaking the font atlas for every step of a drag.
bool font_rebake_due(const TextSizes& in_use, const TextSizes& wanted, bool slider_held) {
  return !slider_held && !(in_use == wanted);
}

void appearance_page(App& app, gui::Frame& frame, float width) {
  Appearance copy = app.appearance;
  small_label(tr("set.template"));
  settings_card("##presets", width, [&] { preset_cards(copy); });
  space(8.0f);
  small_label(tr("set.accent"));
  settings_card("##accent", width, [&] { accent_card(copy.accent); });
  space(8.0f);
  settings_card("##sizes", width, [&] { appearance_size_card(copy); });
  if (!copy.eq(app.appearance)) save_appearance(app.appearance, ImGui::GetCurrentContext(), copy);
  TextSizes wanted = current_text_sizes();
  if (font_rebake_due(app.font_sizes_in_use, wanted, ImGui::IsAnyItemActive())) {
    frame.set_font_sizes({wanted.body, wanted.heading, wanted.small, wanted.monospace});
    // Remembering the requested sizes keeps the next frame from asking for the same rebake again.
    app.font_sizes_in_use = wanted;
  }
}

}  // namespace wl
