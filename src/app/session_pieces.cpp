/*
 * Draws small groups of widgets into whatever ImGui window or pop-up is current and opens no frame
 * of its own. Clicks leave through a return value, reference parameters or, for the access
 * request, the shared host state. The menu and answer outputs are written only on a click, so the
 * caller has to start them unset.
 */
#include "app/session_pieces.h"

#include <imgui.h>

#include <string>

#include "app/icons.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float tip_icon_size = 16.0f;
constexpr float banner_wrap_width = 320.0f;

struct SpecialKeyEntry {
  const char* label;
  std::uint8_t code;
};
// The code beside a label is what the caller receives, so rows can move without changing what they
// mean.
constexpr SpecialKeyEntry special_keys[] = {
    {"Strg+Alt+Entf", 1}, {"Task-Manager (Strg+Shift+Esc)", 2}, {"Windows-Taste", 3}, {"Alt+Tab", 4},
    {"Sperren (Win+L)", 5},
};

}  // namespace

bool toolbar_icon_button(std::string_view icon_name, std::string_view hover_text) {
  Theme theme = current_theme();
  // The buttons all carry the label "##tip"; the icon's name as ID keeps them apart within one
  // window.
  ImGui::PushID(icon_name.data(), icon_name.data() + icon_name.size());
  // The 16-point icon gets 4 points on each side, which makes a 24-point square.
  ImVec2 size(tip_icon_size + 8.0f, tip_icon_size + 8.0f);
  bool clicked = ImGui::Button("##tip", size);
  ImGui::PopID();
  ImVec2 min = ImGui::GetItemRectMin();
  paint_icon(icon_name, min.x + 4.0f, min.y + 4.0f, tip_icon_size, theme.text);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(hover_text).c_str());
  return clicked;
}

void session_file_menu(bool& send_files, bool& open_folder) {
  // A Selectable closes the pop-up around it by itself when clicked.
  if (ImGui::Selectable(tr("sess.send_file"))) send_files = true;
  if (ImGui::Selectable(tr("sess.open_dir"))) open_folder = true;
  ImGui::TextDisabled("%s", tr("sess.drop_tip"));
}

void special_keys_menu(std::optional<std::uint8_t>& code) {
  for (const SpecialKeyEntry& entry : special_keys)
    if (ImGui::Selectable(entry.label)) code = entry.code;
}

void stall_banner(Rgba body_colour) {
  ImGui::TextUnformatted(tr("sess.stall_head"));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + banner_wrap_width);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(body_colour));
  ImGui::TextUnformatted(tr("sess.stall_body"));
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

void request_dialog_content(std::string_view device_name, std::string_view code, int seconds_left,
                            SharedHostState& shared) {
  // The literal is split before "chte" because a hex escape swallows every hex digit that follows,
  // and "c" is one.
  ImGui::Text("\xE2\x80\x9E%s\xE2\x80\x9C m\xC3\xB6" "chte sich verbinden", std::string(device_name).c_str());
  ImGui::TextWrapped("Lass dir den Code nennen \xE2\x80\x93 stimmt er \xC3\xBC" "berein, redet ihr wirklich miteinander.");
  ImGui::Text("Sitzungscode");
  ImGui::SameLine();
  ImGui::Text("%s", std::string(code).c_str());
  ImGui::Text("%d s", seconds_left);
  if (ImGui::Button("Zulassen")) shared.request_answer.store(1);
  ImGui::SameLine();
  if (ImGui::Button("Ablehnen")) shared.request_answer.store(2);
}

}  // namespace wl
