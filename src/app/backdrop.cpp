/*
 * Paints a theme's background in layers: the plain colour first, then, if the theme glows, two
 * halos and a grid above them. The shapes use very low premultiplied channel values, so they tint
 * the colour below instead of covering it.
 */
#include "app/backdrop.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace wl {

namespace {

constexpr int halo_circles = 14;
constexpr float grid_step = 64.0f;

std::uint8_t halo_channel(std::uint8_t c) {
  // A full channel of 255 gives 3.56 and so 3; 42 still gives 1, while 41 and below vanish.
  return static_cast<std::uint8_t>(std::min(255.0, std::trunc(c * 0.012 + 0.5)));
}

ImU32 packed(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }

void halo(ImDrawList& draw, ImVec2 centre, float radius, Rgba color) {
  ImU32 fill = packed(halo_color(color));
  for (int k = 0; k < halo_circles; ++k) {
    // The circles share one centre and shrink from the full radius to a fourteenth of it. Their
    // fills add up, so the middle gets 14 layers and the rim one, which makes the soft falloff.
    draw.AddCircleFilled(centre, radius * static_cast<float>(halo_circles - k) / halo_circles, fill, 64);
  }
}

}  // namespace

Rgba halo_color(Rgba color) {
  return {halo_channel(color.r), halo_channel(color.g), halo_channel(color.b), halo_channel(color.a)};
}

void draw_backdrop(ImDrawList& draw, float x0, float y0, float x1, float y1, const Theme& theme) {
  draw.AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), packed(theme.bg));
  if (!theme.backdrop_glow) return;
  float w = x1 - x0, h = y1 - y0, larger = std::max(w, h);
  halo(draw, ImVec2(x0 + 0.18f * w, y0 + 0.05f * h), 0.55f * larger, theme.accent);
  halo(draw, ImVec2(x0 + 0.92f * w, y0 + 0.75f * h), 0.5f * larger, theme.accent2);
  for (float y = y0; y < y1; y += grid_step) {
    // Horizontal lines fade downwards: in a height of 800 the first has strength 10 and the one at
    // 384 has 5. With zero height the loop never runs, so nothing is divided by it.
    float fade = std::clamp(1.0f - (y - y0) / h, 0.0f, 1.0f);
    auto c = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(10.0f * fade)));
    draw.AddLine(ImVec2(x0, y), ImVec2(x1, y), packed(Rgba{c, c, c, c}), 1.0f);
  }
  for (float x = x0; x < x1; x += grid_step) {
    draw.AddLine(ImVec2(x, y0), ImVec2(x, y1), packed(Rgba{5, 5, 5, 5}), 1.0f);
  }
}

void draw_backdrop(const Theme& theme) {
  ImVec2 size = ImGui::GetIO().DisplaySize;
  draw_backdrop(*ImGui::GetBackgroundDrawList(), 0, 0, size.x, size.y, theme);
}

}  // namespace wl
