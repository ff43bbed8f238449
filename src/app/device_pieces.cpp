/*
 * Draws the parts of the device list's user interface: a device's details, its edit form, the form
 * for adding one and its menu. The functions keep no state; typed text lives in the caller's
 * dialog records. Clicks are mostly reported instead of carried out: the device's ID goes into a
 * request slot, or a flag is set, and acting on it is left to the caller. The exception is the
 * edit form's clear button, which changes the book directly.
 */
#include "app/device_pieces.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/home_frame.h"
#include "app/icons.h"
#include "app/page_card.h"
#include "app/widgets.h"
#include "base/text.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kHeaderIconSize = 18.0f;
constexpr float kHeaderNameSize = 15.0f;
constexpr float kTipButtonWidth = 28.0f;
constexpr float kEditFieldWidth = 230.0f;
constexpr float kFolderFieldWidth = 140.0f;
constexpr float kFolderPickWidth = 60.0f;

// The next item starts on the previous one's line, right after it.
void same_row(float spacing = -1.0f) { ImGui::SameLine(0, spacing); }

void header_row(std::string_view display_name, bool online, const Partner& entry, const DeviceCardLook& look,
                DeviceRequests& requests) {
  Theme theme = current_theme();
  float row_left = ImGui::GetCursorScreenPos().x;
  float row_width = std::max(0.0f, row_end_x() - row_left);
  Rgba tint = online ? theme.good : at_percent(theme.muted, 55);
  icon(device_icon_for_name(display_name), kHeaderIconSize, tint);
  same_row();
  // The name gets what the icon, the edit button and the two gaps leave. In a row of 300 with a
  // spacing of 8 that is 300 - 18 - 28 - 16 = 238; a longer name is clipped and the button keeps
  // its place at the right edge.
  float name_room = row_width - kHeaderIconSize - kTipButtonWidth - ImGui::GetStyle().ItemSpacing.x * 2;
  clipped_label(display_name, kHeaderNameSize, look.name, name_room, look.strong);
  same_line_at(row_left + row_width - kTipButtonWidth);
  if (icon_tip_button("dots", tr("dev.edit"))) requests.edit = entry.id;
}


// A one-line field with the form's inner margin.
bool form_field(const char* id, float width, std::string& buffer, const char* hint = nullptr,
                ImGuiInputTextFlags flags = 0, ImVec2 padding = ImVec2(8.0f, 4.0f)) {
  // The padding applies to this field alone, so the push must be matched by the pop before the
  // return.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::SetNextItemWidth(width);
  bool changed = hint ? ImGui::InputTextWithHint(id, hint, &buffer, flags) : ImGui::InputText(id, &buffer, flags);
  ImGui::PopStyleVar();
  return changed;
}

// Typing and picking write the same buffer, so a new folder and an existing one are handled alike
// afterwards. The picker is left out while the book has no folders.
void folder_row(DeviceEditDialog& buffers, const Book& book) {
  form_field("##folder", kFolderFieldWidth, buffers.folder, tr("dev.folder_new"));
  std::vector<std::string> folders = book.groups();
  if (folders.empty()) return;
  same_row();
  ImGui::SetNextItemWidth(kFolderPickWidth);
  bool open = ImGui::BeginCombo("##folders", "…");
  note_widget("folders");
  // EndCombo may only be called when BeginCombo returned true. The widget is noted before this
  // return so that the closed picker is recorded too.
  if (!open) return;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The index is the ID because two folder names can look the same once reduced to one line; the
    // buffer receives the full name, not the shown text.
    ImGui::PushID(static_cast<int>(i));
    std::string shown = one_line_text(folders[i]);
    if (ImGui::Selectable(shown.c_str(), buffers.folder == folders[i])) buffers.folder = folders[i];
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

}  // namespace

void device_details(std::string_view display_name, bool online, const Partner& entry, const DeviceCardLook& look,
                    DeviceRequests& requests, std::uint64_t now) {
  // The device's ID scopes the widgets, so equal button labels on several devices do not collide.
  ImGui::PushID(entry.id.c_str());
  header_row(display_name, online, entry, look, requests);
  vertical_space(2.0f);
  status_badge(online, tr(online ? "st.online" : "st.offline"));
  same_row();
  sized_label(format_id(entry.id), 12.0f, look.secondary);
  vertical_space(8.0f);
  if (primary_button(tr("dev.connect"))) requests.connect = entry.id;
  vertical_space(4.0f);
  if (outline_button(tr("dev.ask_connect"), 220.0f, 28.0f)) requests.ask = entry.id;
  // IsItemHovered refers to the last item drawn, so this must directly follow the ask button.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("start.ask_tip"));
  vertical_space(8.0f);
  horizontal_rule();
  vertical_space(6.0f);
  // Only whether a password is stored is shown, not the password itself.
  info_row(tr("start.password"), tr(entry.secret ? "dev.pw_stored" : "dev.pw_none"));
  info_row(tr("dev.folder"), entry.group.empty() ? std::string("-") : entry.group);
  info_row(tr("dev.stats"), std::to_string(entry.count));
  info_row(tr("dev.last"), relative_time_text(entry.last, now));
  if (!entry.note.empty()) {
    vertical_space(3.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(look.secondary));
    FontSizeScope sized(nullptr, 11.5f);
    ImGui::PushTextWrapPos(0.0f);
    // The note is free text, so it is drawn unformatted: a percent sign in it must not be read as
    // a format. The wrap position 0 breaks lines at the right edge of the content area.
    ImGui::TextUnformatted(entry.note.data(), entry.note.data() + entry.note.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
}

// Save and Cancel only ever set their flags to true; the caller has to clear them before reusing
// the record.
void device_edit_form(DeviceEditDialog& buffers, DeviceEditFlags& flags, Book& book, std::string_view shown_id) {
  ImGui::PushID("device-edit");
  small_label(tr("dev.newname"));
  form_field("##name", kEditFieldWidth, buffers.name);
  vertical_space(5.0f);
  small_label(tr("dev.pw_set"));
  form_field("##password", kEditFieldWidth, buffers.password, tr("start.pw_hint"), ImGuiInputTextFlags_Password);
  vertical_space(5.0f);
  small_label(tr("dev.folder"));
  folder_row(buffers, book);
  vertical_space(5.0f);
  small_label(tr("dev.note"));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
  ImGui::InputTextMultiline("##note", &buffers.note,
                            ImVec2(kEditFieldWidth, ImGui::GetTextLineHeight() * 2 + 4.0f));
  ImGui::PopStyleVar();
  vertical_space(6.0f);
  // Save yields width so that Cancel and the clear button stay inside the card.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // With 260 points left in the row, a Cancel button of 80 and a spacing of 8, Save may take 260 -
  // 80 - 28 - 16 = 136.
  float room = row_end_x() - ImGui::GetCursorScreenPos().x - secondary_button_width(tr("dev.cancel")) -
               kTipButtonWidth - 2 * spacing;
  if (primary_button_within(tr("dev.save"), room)) flags.save = true;
  same_row();
  if (secondary_button(tr("dev.cancel"))) flags.cancel = true;
  same_row();
  // Aligns the clear button with the right edge, but the larger of the two positions wins, so in a
  // narrow row it follows Cancel instead of covering it.
  same_line_at(std::max(ImGui::GetCursorScreenPos().x, row_end_x() - kTipButtonWidth));
  // Takes effect in the book at once, without waiting for Save, and leaves the text typed in the
  // password field as it is.
  if (icon_tip_button("mic-off", tr("dev.pw_clear"))) book.set_password(shown_id, std::nullopt);
  ImGui::PopID();
}

// Does no checking of its own: it shows the error the caller left in the form and reports which
// button was pressed.
AddDeviceAnswer add_device_form(AddDeviceDialog& form, Rgba error_colour) {
  AddDeviceAnswer answer;
  const ImVec2 padding(4.0f, 2.0f);
  float width = ImGui::GetContentRegionAvail().x;
  ImGui::PushID("add-device");
  vertical_space(2.0f);
  small_label(tr("dev.add_id"));
  // SetKeyboardFocusHere acts on the next item, so it must stand right before the ID field. GetID
  // has to run inside the same ID scope as that field to match it. Once an ID has been entered,
  // the focus is left alone.
  if (form.id.empty() && ImGui::GetActiveID() != ImGui::GetID("##id")) ImGui::SetKeyboardFocusHere();
  form_field("##id", width, form.id, tr("dev.add_id_hint"), 0, padding);
  vertical_space(8.0f);
  small_label(tr("dev.add_name"));
  form_field("##name", width, form.name, tr("dev.add_name_hint"), 0, padding);
  vertical_space(8.0f);
  small_label(tr("dev.folder"));
  form_field("##group", width, form.group, tr("dev.folder_new"), 0, padding);
  vertical_space(8.0f);
  small_label(tr("dev.add_pw"));
  form_field("##pw", width, form.password, tr("dev.add_pw_hint"), ImGuiInputTextFlags_Password, padding);
  if (!form.error.empty()) {
    vertical_space(6.0f);
    sized_label(form.error, 11.5f, error_colour);
  }
  vertical_space(12.0f);
  answer.add = primary_button(tr("dev.add_ok"));
  same_row();
  answer.discard = secondary_button(tr("dev.cancel"));
  ImGui::PopID();
  return answer;
}

void device_menu(const Partner& entry, DeviceRequests& requests) {
  // Each entry puts the device's ID into its own slot and closes the popup, so the menu has to be
  // drawn inside an open one.
  auto item = [&](const char* key, std::optional<std::string>& slot) {
    bool chosen = ImGui::Selectable(tr(key));
    note_widget(key);
    if (!chosen) return;
    slot = entry.id;
    ImGui::CloseCurrentPopup();
  };
  ImGui::PushID(entry.id.c_str());
  item("dev.connect", requests.connect);
  item("dev.ask_connect", requests.ask);
  item("dev.edit", requests.edit);
  // Adding and removing a favourite share one slot; only the label depends on the current state,
  // so the request means a switch to the opposite.
  item(entry.favorite ? "dev.fav_del" : "dev.fav_add", requests.favourite);
  item("dev.remove", requests.remove);
  ImGui::PopID();
}

}  // namespace wl
