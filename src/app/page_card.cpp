/*
 * Draws a frame behind content whose height is known only once it has been laid out, and offers
 * positioning helpers for rows. While a card's body runs, its inner right edge lies on a
 * per-thread stack that row_end_x reads, so nested cards each align to their own edge.
 */
#include "app/page_card.h"

#include <algorithm>
#include <vector>

namespace wl {

namespace {
ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }

// The inner right edges of the cards being drawn, innermost last.
thread_local std::vector<float> card_row_ends;
}  // namespace

// Alpha is scaled like the colours, which keeps a premultiplied colour consistent. At factor 0.5 a
// channel of 101 gives 51; at 1.5 a channel of 200 stops at 255.
Rgba scaled_color(Rgba c, float factor) {
  auto channel = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * factor + 0.5f, 0.0f, 255.0f));
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

void same_line_at(float screen_x) {
  ImGui::SameLine(0, 0);
  ImGui::SetCursorScreenPos(ImVec2(screen_x, ImGui::GetCursorScreenPos().y));
}

void next_line_at(float screen_x) { ImGui::SetCursorScreenPos(ImVec2(screen_x, ImGui::GetCursorScreenPos().y)); }

float row_end_x() {
  if (!card_row_ends.empty()) return card_row_ends.back();
  return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
}

void page_card(const char* id, float width, ImVec2 padding, float rounding, const std::function<void()>& body) {
  Theme theme = current_theme();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A splitter of its own: cards and rows inside a card may split again.
  ImDrawListSplitter layers;
  // The body draws into channel 1 and the frame later into channel 0, which Merge puts underneath.
  layers.Split(draw, 2);
  layers.SetCurrentChannel(draw, 1);
  ImVec2 top = ImGui::GetCursorScreenPos();
  float inner = std::max(0.0f, width - 2 * padding.x);
  ImGui::PushID(id);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, padding.y));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + padding.x);
  ImGui::PushItemWidth(inner);
  ImGui::BeginGroup();
  // Gives the group its full inner width even when the body is empty.
  ImGui::Dummy(ImVec2(inner, 0));
  card_row_ends.push_back(top.x + padding.x + inner);
  body();
  card_row_ends.pop_back();
  ImGui::EndGroup();
  ImGui::PopItemWidth();
  ImGui::Dummy(ImVec2(width, padding.y));
  ImGui::EndGroup();
  ImGui::PopID();
  ImVec2 bottom = ImGui::GetItemRectMax();
  layers.SetCurrentChannel(draw, 0);
  ImVec2 max(top.x + width, bottom.y);
  draw->AddRectFilled(top, max, u32(theme.panel), rounding);
  draw->AddRect(top, max, u32(theme.border), rounding, 0, 1.0f);
  layers.Merge(draw);
}

}  // namespace wl
