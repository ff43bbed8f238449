/*
 * Draws the contents that the session window puts inside menus, windows and rows opened by the
 * caller. Choices go back through reference parameters. The two menu contents share a button
 * helper that closes the enclosing pop-up, so they have to run between that pop-up's begin and
 * end. The picture is a hand-built ImGui item, because it needs its own click behaviour and its
 * exact rectangle.
 */
#include "app/session_menus.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kBannerWidth = 460.0f;
constexpr float kToolbarRowHeight = 24.0f;

// A button that, when clicked, closes the menu or pop-up that holds it.
bool menu_button(const char* text) {
  bool clicked = ImGui::Button(text);
  note_widget(text);
  if (!clicked) return false;
  ImGui::CloseCurrentPopup();
  return true;
}

}  // namespace

void stall_banner(Rgba body_colour) {
  ImGui::BeginGroup();
  // An empty item of zero height keeps the group 460 points wide even when both texts are shorter.
  ImGui::Dummy(ImVec2(kBannerWidth, 0));
  {
    FontSizeScope sized(nullptr, 14.0f);
    ImGui::TextUnformatted(tr("sess.stall_head"));
  }
  ImGui::Dummy(ImVec2(0, 4.0f));
  {
    FontSizeScope sized(nullptr, 12.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(body_colour));
    // The wrap position counts from the window's left edge, so the cursor's x is added to make the
    // body break 460 points from its own start.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kBannerWidth);
    ImGui::TextUnformatted(tr("sess.stall_body"));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  note_widget("stall-banner");
}

void session_file_menu(bool& send_file, bool& open_folder) {
  if (menu_button(tr("sess.send_file"))) send_file = true;
  if (menu_button(tr("sess.open_dir"))) open_folder = true;
  FontSizeScope sized(nullptr, 11.0f);
  ImGui::TextDisabled("%s", tr("sess.drop_tip"));
}

void session_picture(ImTextureID texture, float width, float height, bool& clicked, std::optional<WidgetRect>& rect) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiID id = window->GetID("##session-picture");
  ImVec2 at = window->DC.CursorPos;
  ImRect box(at, ImVec2(at.x + width, at.y + height));
  ImGui::ItemSize(box);
  // Both outputs are set before ItemAdd can reject a clipped picture, so no click of an earlier
  // frame stays behind.
  clicked = false;
  rect = WidgetRect{box.Min.x, box.Min.y, box.Max.x, box.Max.y};
  if (!ImGui::ItemAdd(box, id)) return;
  bool hovered = false, held = false;
  clicked = ImGui::ButtonBehavior(box, id, &hovered, &held,
                                  ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_PressedOnClickRelease);
  window->DrawList->AddImage(texture, box.Min, box.Max, ImVec2(0, 0), ImVec2(1, 1));
}

void special_keys_menu(std::optional<std::uint8_t>& chosen) {
  for (const SpecialKey& key : kSpecialKeys) {
    std::string label(key.label);
    if (menu_button(label.c_str())) chosen = key.code;
  }
}

Rgba faded_colour(Rgba colour, float fade) {
  auto channel = [fade](std::uint8_t value) {
    // The added half turns the cut into rounding: 255 at fade 0.5 gives 127.5 + 0.5 = 128. The
    // clamp comes before the cast, since converting a float outside the target's range is
    // undefined.
    float scaled = static_cast<float>(value) * fade + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
}

void faded_label(std::string_view text, Rgba colour, float fade) {
  FontSizeScope sized(nullptr, 13.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(faded_colour(colour, fade)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void toolbar_row(const std::function<void()>& draw_toolbar) {
  ImGui::BeginGroup();
  float top = ImGui::GetCursorPosY();
  ImGui::AlignTextToFramePadding();
  if (draw_toolbar) draw_toolbar();
  ImGui::EndGroup();
  float height = ImGui::GetItemRectSize().y;
  // Only a short row is topped up: a 20-point row starting at y 10 puts the cursor at 34.
  if (height < kToolbarRowHeight) ImGui::SetCursorPosY(top + kToolbarRowHeight);
}

}  // namespace wl
