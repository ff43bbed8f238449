// The session toolbar: one row of controls that reads the session's state and records choices.
#include "app/session_toolbar.h"

#include <imgui.h>

#include <string>

#include "app/game_capture.h"
#include "app/icons.h"
#include "app/session_input.h"
#include "app/session_menus.h"
#include "app/widgets.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {

namespace {

constexpr float separator_spacing = 6.0f;
constexpr float toolbar_icon_size = 16.0f;
constexpr float pin_icon_size = 15.0f;
constexpr float grip_icon_size = 14.0f;
constexpr Rgba not_grabbed_colour{230, 190, 90, 255};

// Draws a one-point vertical line with 6 points of space on either side. The line goes straight to
// the draw list and takes no room in the layout, so the Dummy reserves it. The SameLine calls
// expect an item before the separator and another after it.
void separator() {
  ImGui::SameLine(0, separator_spacing);
  ImVec2 at = ImGui::GetCursorScreenPos();
  float height = ImGui::GetFrameHeight();
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + height),
                                      ImGui::GetColorU32(to_imgui_color(current_theme().border)));
  ImGui::Dummy(ImVec2(1, height));
  ImGui::SameLine(0, separator_spacing);
}

// Looks at the item submitted last, so it has to follow its button before another item is drawn.
void hand_over_last_item() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Like the hand cursor, this refers to the last item. The "%s" keeps percent signs in the text
// from being read as format codes.
void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

bool selected_button(const char* label, bool selected) {
  Theme theme = current_theme();
  // The push and the pop below hang on the same unchanged flag, so ImGui's colour stack stays
  // balanced whether or not the button is clicked.
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, to_imgui_color(at_percent(theme.accent, 40)));
  bool clicked = ImGui::Button(label);
  if (selected) ImGui::PopStyleColor();
  return clicked;
}

void grip(ToolbarActions& actions) {
  Theme theme = current_theme();
  // The hit area is larger than the icon: 14 points inside 16 x 22 leaves 1 point at the sides and
  // 4 above and below.
  ImGui::InvisibleButton("##grip", ImVec2(16, 22));
  ImVec2 min = ImGui::GetItemRectMin();
  paint_icon("grip", min.x + 1, min.y + 4, grip_icon_size, theme.muted);
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  tooltip(tr("sess.move_bar"));
  // An item stays active until the mouse button is released, so the drag goes on when the pointer
  // leaves the handle. Only this frame's movement is added; floating_toolbar turns it into the
  // bar's new fraction.
  if (ImGui::IsItemActive()) actions.drag_dx += ImGui::GetIO().MouseDelta.x;
  ImGui::SameLine(0, 2);
}

void mode_buttons(bool game, bool docked, ToolbarActions& actions) {
  if (docked) {
    ImGui::TextUnformatted(tr("sess.mode"));
    ImGui::SameLine();
  }
  // The button call has to stay left of the &&: on the right, short-circuiting would skip drawing
  // it in one of the modes. The second test drops clicks on the mode already active, so
  // chosen_mode is set only for a real change.
  if (selected_button(tr("sess.mode_admin"), !game) && game) actions.chosen_mode = 0;
  hand_over_last_item();
  tooltip(tr("sess.mode_admin_tip"));
  ImGui::SameLine();
  if (selected_button(tr("sess.mode_game"), game) && !game) actions.chosen_mode = 1;
  hand_over_last_item();
  tooltip(tr("sess.mode_game_tip"));
}

void monitor_menu(const SharedHostState& shared, bool docked, ToolbarActions& actions) {
  // One local list serves the caption, the bounds check and the loop, so they agree even if the
  // session replaces the shared list meanwhile.
  std::vector<RemoteMonitor> monitors = shared.remote_monitors.get();
  const std::size_t current = shared.monitor_index.load();
  // The index can lie beyond the list, for example index 2 with two monitors; the general caption
  // stands in then.
  std::string shown = current < monitors.size() ? monitor_entry(current, monitors[current], docked) : tr("sess.screen");
  ImGui::SetNextItemWidth(docked ? 220.0f : 150.0f);
  if (!ImGui::BeginCombo("##monitor", shown.c_str())) return;
  // A hostile host may list more monitors than an index can name; those cannot be chosen.
  for (std::size_t i = 0; i < monitors.size() && i < 256; ++i) {
    // ImGui derives an entry's ID from its label; the row number keeps entries distinct whatever
    // names the host sent.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(monitor_entry(i, monitors[i], docked).c_str(), i == current))
      actions.chosen_monitor = static_cast<std::uint8_t>(i);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// Shows the host's present size in the closed box and offers the sizes as rows. A row is marked
// only when width and height both match, so a present size that is not offered leaves every row
// unmarked.
void display_mode_menu(const SharedHostState& shared, ToolbarActions& actions) {
  ScreenSize screen = shared.remote_screen.get();
  std::string shown = std::to_string(screen.width) + "x" + std::to_string(screen.height);
  ImGui::SetNextItemWidth(110.0f);
  if (!ImGui::BeginCombo("##display_mode", shown.c_str())) return;
  int row = 0;
  for (auto [width, height] : offered_display_modes(shared.remote_display_modes.get())) {
    // The row number keeps the IDs distinct when the host lists the same size twice.
    ImGui::PushID(row++);
    std::string entry = std::to_string(width) + "x" + std::to_string(height);
    if (ImGui::Selectable(entry.c_str(), width == screen.width && height == screen.height))
      actions.chosen_display_mode = std::pair(width, height);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// Opens the pop-up by name. The matching BeginPopup has to run at the same level of the ID stack,
// as it does in both callers, or the name would give a different ID and the menu would not appear.
void menu_button(const char* label, const char* popup) {
  if (ImGui::Button(label)) ImGui::OpenPopup(popup);
  note_widget(label);
}

void files_menu(ToolbarActions& actions) {
  menu_button(tr("sess.files"), "##files_menu");
  if (!ImGui::BeginPopup("##files_menu")) return;
  // The entries write directly into the frame's actions; nothing is sent or opened until carry_out
  // reads them.
  session_file_menu(actions.send_files, actions.open_folder);
  ImGui::EndPopup();
}

void keys_menu(ToolbarActions& actions) {
  menu_button(tr("sess.keys"), "##keys_menu");
  if (!ImGui::BeginPopup("##keys_menu")) return;
  special_keys_menu(actions.special_key);
  ImGui::EndPopup();
}

void statistics(const SharedHostState& shared, bool floating) {
  // The figures are fetched once, so the label and its tooltip describe the same moment.
  SessionStats stats = shared.stats.get();
  ScreenSize screen = shared.remote_screen.get();
  bool direct = shared.direct_active.load();
  std::string label = floating ? floating_stats_label(stats) : docked_stats_label(screen, stats, direct);
  ImGui::TextUnformatted(label.c_str());
  // The temporary string lives until the end of this statement, long enough for the tooltip to use
  // its characters.
  tooltip(stats_tooltip(screen, stats, direct).c_str());
}

void capture_state() {
  Theme theme = current_theme();
  bool grabbed = input_captured();
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(grabbed ? theme.good : not_grabbed_colour));
  ImGui::TextUnformatted(tr(grabbed ? "sess.grabbed" : "sess.not_grabbed"));
  ImGui::PopStyleColor();
}

}  // namespace

// Only reports the click and leaves the state alone; each caller flips or records it.
static bool session_icon_toggle(std::string_view icon_name, bool selected, float size, const char* hover_text) {
  Theme theme = current_theme();
  bool clicked = icon_toggle_button(selected, icon_name, size, selected ? theme.accent : theme.muted);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  tooltip(hover_text);
  return clicked;
}

void session_audio_toggles(SharedHostState& shared, float icon_size) {
  AudioSwitches& audio = *shared.audio_switches;
  // The state is read once per frame, so the icon, the hover text and the value stored on a click
  // agree. A click stores the opposite of what was drawn, and the new icon shows from the next
  // frame.
  bool mic = audio.mic_on.load();
  if (session_icon_toggle(mic ? "mic" : "mic-off", mic, icon_size, tr(mic ? "sess.mic_on" : "sess.mic_off")))
    audio.mic_on.store(!mic);
  ImGui::SameLine();
  bool sound = audio.sound_on.load();
  if (session_icon_toggle(sound ? "sound" : "sound-off", sound, icon_size,
                          tr(sound ? "sess.snd_on" : "sess.snd_off")))
    audio.sound_on.store(!sound);
}

// Most controls only note a choice in the actions, which carry_out performs after drawing. The
// audio toggles are the exception and switch at once. The order of the calls is the order in the
// row.
void session_toolbar(App& app, ToolbarActions& actions, bool floating) {
  SharedHostState& shared = *app.shared;
  const bool docked = !floating;
  const bool game = shared.game_mode.load();
  if (floating) grip(actions);
  if (ImGui::Button(tr("sess.disconnect"))) actions.disconnect = true;
  note_widget(tr("sess.disconnect"));
  hand_over_last_item();
  separator();
  mode_buttons(game, docked, actions);
  // With fewer than two monitors there is nothing to choose. The separator sits inside the
  // condition, so no double line is left.
  if (shared.remote_monitors.get().size() >= 2) {
    separator();
    monitor_menu(shared, docked, actions);
  }
  separator();
  display_mode_menu(shared, actions);
  separator();
  session_audio_toggles(shared, toolbar_icon_size);
  separator();
  files_menu(actions);
  separator();
  keys_menu(actions);
  separator();
  if (icon_tip_button(app.fullscreen ? "shrink" : "expand", tr(app.fullscreen ? "sess.full_off" : "sess.full_on")))
    actions.toggle_fullscreen = true;
  // The pin only matters in full screen, where floating_toolbar hides an unpinned bar after a
  // while.
  if (app.fullscreen) {
    ImGui::SameLine();
    if (session_icon_toggle("pin", app.toolbar_pinned, pin_icon_size, tr("sess.pin"))) actions.toggle_pin = true;
  }
  separator();
  statistics(shared, floating);
  if (docked) {
    separator();
    ImGui::TextDisabled("%s", tr("sess.escape"));
    tooltip(tr("sess.escape_tip"));
  }
  // Captured input is shown in both modes: in remote maintenance the keyboard is taken as well.
  if (game || input_captured()) {
    separator();
    capture_state();
  }
}

}  // namespace wl
