// Theme to toolkit style. The toolkit keeps one style per context and blends with straight alpha;
// the theme's scaled colours are premultiplied and are converted in `set_color`, the one place where
// a colour enters the style.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "audio/audio_preferences.h"
#include "theme/theme.h"
#include "theme/theme_store.h"

namespace wl {
namespace {

constexpr Rgba light_rest_fill{0xc4, 0xcd, 0xdd, 255};
constexpr Rgba light_rest_outline{0xbf, 0xc8, 0xd8, 255};
constexpr float minimum_widget_height = 24.0f;

void set_color(ImGuiStyle& style, ImGuiCol item, Rgba premultiplied) {
  style.Colors[item] = to_imgui_color(premultiplied);
}

bool same_color(const ImVec4& a, const ImVec4& b) {
  constexpr float tolerance = 0.5f / 255.0f;
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance && std::abs(a.z - b.z) <= tolerance &&
         std::abs(a.w - b.w) <= tolerance;
}

// Colours the theme does not name come from the toolkit's own dark or light set.
void base_colors(ImGuiStyle& style, bool dark) {
  if (dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
}

void fill_colors(ImGuiStyle& style, const Theme& theme, const StyleVisuals& visuals) {
  set_color(style, ImGuiCol_Text, theme.text);
  set_color(style, ImGuiCol_TextDisabled, at_percent(theme.muted, 45));
  set_color(style, ImGuiCol_WindowBg, theme.bg);  // the page area of the home window
  set_color(style, ImGuiCol_PopupBg, theme.panel);  // dialogs, menus and tooltips float above it
  for (ImGuiCol title : {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed})
    set_color(style, title, theme.panel);
  set_color(style, ImGuiCol_Border, theme.border);
  set_color(style, ImGuiCol_Separator, visuals.inactive.outline);
  set_color(style, ImGuiCol_FrameBg, theme.input);
  // Text fields are opaque, so their hover and press tints are laid over `input` here.
  set_color(style, ImGuiCol_FrameBgHovered, composite_over(visuals.hovered.weak_fill, theme.input));
  set_color(style, ImGuiCol_FrameBgActive, composite_over(visuals.pressed.weak_fill, theme.input));
  set_color(style, ImGuiCol_TableRowBgAlt, theme.surface);
  set_color(style, ImGuiCol_Button, visuals.rest.weak_fill);
  set_color(style, ImGuiCol_ButtonHovered, visuals.hovered.weak_fill);
  set_color(style, ImGuiCol_ButtonActive, visuals.pressed.weak_fill);
  set_color(style, ImGuiCol_Header, at_percent(theme.accent, 30));  // selection fill
  set_color(style, ImGuiCol_HeaderHovered, visuals.hovered.weak_fill);
  set_color(style, ImGuiCol_HeaderActive, visuals.pressed.weak_fill);
  set_color(style, ImGuiCol_SliderGrab, visuals.rest.fill);
  set_color(style, ImGuiCol_SliderGrabActive, visuals.pressed.fill);
  set_color(style, ImGuiCol_CheckMark, visuals.rest.stroke);
  set_color(style, ImGuiCol_TextSelectedBg, at_percent(theme.accent, 30));
  set_color(style, ImGuiCol_NavHighlight, theme.text);  // selection outline
}

void fill_shapes(ImGuiStyle& style, const Appearance& appearance, const StyleVisuals& visuals) {
  const float body = text_sizes_for(appearance.scale).body;
  style.ItemSpacing = ImVec2(6, 4);
  // The toolkit has no minimum height: a frame is its text plus twice the vertical padding.
  style.FramePadding = ImVec2(11, std::max(5.0f, (minimum_widget_height - body) / 2));
  style.WindowPadding = ImVec2(12, 12);
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = visuals.rest.outline_width;
  style.WindowRounding = appearance.radius + 4.0f;
  style.PopupRounding = appearance.radius + 4.0f;
  style.FrameRounding = visuals.rest.rounding;
  style.GrabRounding = visuals.rest.rounding;
  style.TabRounding = visuals.rest.rounding;
}

}  // namespace

StyleVisuals style_visuals(const Theme& theme, std::uint8_t radius) {
  const float corners = std::min<float>(radius, 4);
  StyleVisuals v;
  v.inactive = {theme.panel, theme.surface, theme.border, 1.0f, theme.text, 1.0f, corners, 0.0f};
  v.rest = {theme.dark ? theme.surface : light_rest_fill, theme.surface,
            theme.dark ? theme.border : light_rest_outline, 1.0f, theme.text, 1.6f, corners, 0.0f};
  v.hovered = {at_percent(theme.accent, 45), at_percent(theme.accent, theme.dark ? 20 : 12),
               at_percent(theme.accent, 70), 1.0f, theme.text, 1.8f, corners, 1.0f};
  v.pressed = {theme.accent, at_percent(theme.accent, 30), theme.accent, 1.0f, theme.accent, 1.8f, corners, 0.0f};
  v.open_weak_fill = theme.selected;
  return v;
}

void fill_style(ImGuiStyle& style, const Theme& theme, const Appearance& appearance) {
  const StyleVisuals visuals = style_visuals(theme, appearance.radius);
  base_colors(style, theme.dark);
  fill_colors(style, theme, visuals);
  fill_shapes(style, appearance, visuals);
}

bool style_matches_theme(const ImGuiStyle& style, const Theme& theme) {
  return same_color(style.Colors[ImGuiCol_WindowBg], to_imgui_color(theme.bg)) &&
         same_color(style.Colors[ImGuiCol_FrameBg], to_imgui_color(theme.input)) &&
         same_color(style.Colors[ImGuiCol_Text], to_imgui_color(theme.text));
}

void apply_theme(ImGuiContext* context, const Appearance& appearance) {
  apply_audio_appearance(appearance.mic_on, appearance.snd_on, appearance.mic_dev, appearance.spk_dev);
  const Theme theme = theme_for(appearance);
  store_current_theme(theme, text_sizes_for(appearance.scale));
  if (!context) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  fill_style(ImGui::GetStyle(), theme, appearance);
  ImGui::SetCurrentContext(previous);
}

}  // namespace wl
