// The two floating windows' contents: device settings with the avatar editor, and the share picker.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "meetfenster/meet_text.h"
#include "meetfenster/room_ui.h"

namespace wl {

namespace {

// Both windows draw from a const RoomView and append what the user did to RoomActions, so no
// change is applied here and a new choice appears once a later view carries it. device_settings
// runs through the camera, microphone, speaker, avatar and noise gate sections, and shows the
// avatar editor and the gate slider while the view has them switched on. share_picker queues a
// share and ends its own display. Each window closes by clearing the bool reference its caller
// passed in.
ImVec2 vec(float x, float y) { return ImVec2(x, y); }

Rgba opaque(AvatarRgb c) { return {c.r, c.g, c.b, 255}; }

bool avatar_swatch(const MeetPalette& p, Rgba colour, bool selected) {
  MeetResponse r = meet_hit_area("swatch", 20, 20);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec2 c(r.rect.centre_x(), r.rect.centre_y());
  list->AddCircleFilled(c, 8, meet_colour(colour), 24);
  if (selected) list->AddCircle(c, 9.5f, meet_colour(p.accent), 24, 2);
  else if (r.hovered) list->AddCircle(c, 9.5f, meet_colour(p.border), 24, 1);
  hand_cursor_on_hover(r);
  return r.clicked;
}

// The swatches share one widget id, so the label and the index are pushed around them; without
// both, swatches in different rows or columns would collide. `changed` is set and never cleared
// here, which lets several rows accumulate into one flag. The index goes into a uint8, so N must
// not exceed 256, and a field value of N or more simply shows no swatch as selected.
template <std::size_t N>
void swatch_row(const MeetPalette& p, const char* label, const std::array<AvatarRgb, N>& colours, std::uint8_t& field,
                bool& changed) {
  ImGui::PushID(label);
  meet_text(label, 11, p.muted);
  for (std::size_t i = 0; i < N; ++i) {
    ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    if (avatar_swatch(p, opaque(colours[i]), field == i)) {
      field = static_cast<std::uint8_t>(i);
      changed = true;
    }
    ImGui::PopID();
  }
  ImGui::PopID();
}

// A check box whose label is painted, so the id never depends on the text.
bool meet_checkbox(const MeetPalette& p, const char* id, std::string_view label, bool value, bool& out) {
  ImGui::PushID(id);
  bool v = value;
  bool changed = ImGui::Checkbox("##box", &v);
  ImGui::SameLine();
  meet_text(label, 12.5f, p.text, false, std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  ImGui::PopID();
  // `out` is written whether or not the box was toggled; callers read it after a true return,
  // which comes in the frame of the click.
  out = v;
  return changed;
}

// Works on a copy of the view's look, so an edit to one field keeps the others: picking hair 5
// sends the old skin, eyes and background along with it. However many controls report a change, at
// most one SetAvatarLook is queued per frame.
void avatar_editor(const MeetPalette& p, const RoomView& view, RoomActions& actions) {
  AvatarLook look = view.avatar_look;
  bool changed = false;
  swatch_row(p, "Haut", kAvatarSkins, look.skin, changed);
  swatch_row(p, "Haare", kAvatarHairs, look.hair, changed);
  meet_text("Frisur", 11, p.muted);
  for (std::size_t i = 0; i < kAvatarHairstyles.size(); ++i) {
    ImGui::SameLine();
    if (meet_button(p, kAvatarHairstyles[i], look.hairstyle == i).clicked) {
      look.hairstyle = static_cast<std::uint8_t>(i);
      changed = true;
    }
  }
  swatch_row(p, "Augen", kAvatarEyes, look.eyes, changed);
  swatch_row(p, "Hintergrund", kAvatarBackgrounds, look.background, changed);
  bool glasses = false, beard = false;
  if (meet_checkbox(p, "brille", "Brille", look.glasses != 0, glasses)) look.glasses = glasses, changed = true;
  ImGui::SameLine();
  if (meet_checkbox(p, "bart", "Bart", look.beard != 0, beard)) look.beard = beard, changed = true;
  if (changed) actions.push_back(act::SetAvatarLook{look});
  meet_text("Die Lippen folgen der Lautstärke, nicht dem Wortlaut - mehr kann ohne Modell niemand.", 10, p.muted, false,
            std::max(ImGui::GetContentRegionAvail().x, 40.0f));
}

void level_meter(const MeetPalette& p, const RoomView& view) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(vec(300, 10));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(at, vec(at.x + 300, at.y + 10), meet_colour(p.surface), 5);
  // The square root stretches quiet input so that it stays visible: a level of 0.25 fills 150 of
  // the 300 points instead of 75. Clamping first keeps the root real and the bar inside its track.
  const float bar = 300 * std::sqrt(std::clamp(view.level, 0.0f, 1.0f));
  if (bar > 0) list->AddRectFilled(at, vec(at.x + bar, at.y + 10), meet_colour(view.gate_passes ? p.accent : p.muted), 5);
  const float line = gate_line_x(view.gate_strictness, view.noise_floor);
  list->AddLine(vec(at.x + line, at.y), vec(at.x + line, at.y + 10), meet_colour(p.accent), 1.5f);
}

void noise_gate(const MeetPalette& p, const RoomView& view, RoomActions& actions) {
  meet_section_header(p, "shield", "Rauschsperre");
  bool on = false;
  if (meet_checkbox(p, "sperre", "Leises Rauschen nicht übertragen", view.gate_on, on))
    actions.push_back(act::SetNoiseGate{on, view.gate_strictness});
  // Tests the view and not `on`, so the slider and meter appear once the switched-on gate has come
  // back in a view.
  if (!view.gate_on) return;
  float strictness = view.gate_strictness;
  ImGui::SetNextItemWidth(300);
  // The format has no number placeholder, so the slider shows these words instead of its value.
  if (ImGui::SliderFloat("##streng", &strictness, 0, 100, "weniger streng  \u2194  strenger")) {
    // ImGui lets a typed slider value leave the 0 to 100 range, so it is clamped to what a uint8
    // holds before the cast; 42.6 becomes 43. The action says `true` because this point is reached
    // with the gate on.
    auto rounded = static_cast<std::uint8_t>(std::clamp(std::round(strictness), 0.0f, 255.0f));
    actions.push_back(act::SetNoiseGate{true, rounded});
  }
  level_meter(p, view);
  if (view.gate_passes) meet_text("geht raus", 10, p.accent);
  else meet_text("gesperrt – es geht gerade nichts raus", 10, p.muted);
}

}  // namespace

void device_settings(const MeetPalette& p, const RoomView& view, RoomActions& actions, bool& settings_open) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, vec(6, 6));
  // One variable serves the three pickers, which write the pick into it. It has to be reloaded
  // from the view before the next picker, or that one would start with the previous device's
  // choice.
  std::uint64_t choice = view.camera_choice;
  meet_section_header(p, "cam", "Kamera");
  if (meet_device_picker(p, "set_cam", 300, view.cameras, choice)) actions.push_back(act::SetCameraDevice{choice});
  if (!view.camera_running.empty()) meet_text("läuft: " + truncate_chars(view.camera_running, 42), 10.5f, p.muted);
  add_space(6);
  meet_section_header(p, "mic", "Mikrofon");
  choice = view.mic_choice;
  if (meet_device_picker(p, "set_mic", 300, view.mics, choice)) actions.push_back(act::SetMicDevice{choice});
  add_space(6);
  meet_section_header(p, "sound", "Lautsprecher");
  choice = view.speaker_choice;
  if (meet_device_picker(p, "set_spk", 300, view.speakers, choice)) actions.push_back(act::SetSpeakerDevice{choice});
  // One running device is enough to show the line; the other side of the arrow then stays blank.
  if (!view.mic_running.empty() || !view.speaker_running.empty())
    meet_text("läuft: " + truncate_chars(view.mic_running, 20) + " → " + truncate_chars(view.speaker_running, 20), 10.5f,
              p.muted);
  add_space(10);
  meet_section_header(p, "user", "Avatar statt Kamera");
  bool avatar = false;
  if (meet_checkbox(p, "avatar", "Gezeichnetes Gesicht senden (Mund folgt der Stimme)", view.avatar_on, avatar))
    actions.push_back(act::SetAvatar{avatar});
  if (view.avatar_on) avatar_editor(p, view, actions);
  add_space(10);
  noise_gate(p, view, actions);
  add_space(10);
  if (meet_button(p, "Geräte neu suchen", false).clicked) actions.push_back(act::RescanDevices{});
  ImGui::SameLine();
  if (meet_button(p, "Fertig", true).clicked) settings_open = false;
  add_space(4);
  meet_text("Beim Wechsel setzt die Echounterdrückung kurz aus - das ist normal.", 10, p.muted, false,
            std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  ImGui::PopStyleVar();
}

std::string monitor_label(const MeetMonitor& monitor) {
  return truncate_chars(monitor.name, 26) + "  \u00B7  " + std::to_string(monitor.width) + "\u00D7" +
         std::to_string(monitor.height);
}

// Both forms stay near 40 characters: a title alone may use all of them, while a title with a
// program gets 32 and leaves 14 for the program.
std::string window_label(const MeetWindow& window) {
  if (window.program.empty()) return truncate_chars(window.title, 40);
  return truncate_chars(window.title, 32) + "  \u00B7  " + truncate_chars(window.program, 14);
}

void share_picker(const MeetPalette& p, const RoomView& view, RoomActions& actions, bool& picker_open) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, vec(6, 8));
  meet_text("GANZER BILDSCHIRM", 10.5f, p.muted);
  for (std::size_t i = 0; i < view.monitors.size(); ++i) {
    // The index keeps buttons apart when two monitors have the same name and size and therefore
    // the same label.
    ImGui::PushID(static_cast<int>(i));
    if (meet_button(p, monitor_label(view.monitors[i]), i == 0).clicked) {
      // The action carries the position in view.monitors, so it has meaning only against that same
      // order. Windows are sent by handle instead.
      actions.push_back(act::ShareMonitor{i});
      picker_open = false;
    }
    ImGui::PopID();
  }
  if (!view.windows.empty()) {
    add_space(8);
    meet_text("NUR EIN PROGRAMM", 10.5f, p.muted);
    meet_text("Es geht wirklich nur dieses Fenster raus – alles andere bleibt privat.", 10.5f, p.muted, false,
              std::max(ImGui::GetContentRegionAvail().x, 40.0f));
    // Allows 34 points per window within limits: one window gets 64, three get 102, and ten would
    // need 340 but get 220 and scroll.
    const float height = std::clamp(float(view.windows.size()) * 34.0f, 64.0f, 220.0f);
    ImGui::BeginChild("##fenster", vec(std::max(ImGui::GetContentRegionAvail().x, 64.0f), height), false);
    for (std::size_t i = 0; i < view.windows.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (meet_button(p, window_label(view.windows[i]), false).clicked) {
        actions.push_back(act::ShareWindow{view.windows[i].handle});
        picker_open = false;
      }
      ImGui::PopID();
    }
    // ImGui requires EndChild after BeginChild even when the child is clipped, so the two stay
    // paired outside any condition.
    ImGui::EndChild();
  }
  add_space(8);
  bool frame = false;
  // Changing the border leaves the picker open, and the queued change stands even if the user then
  // cancels.
  if (meet_checkbox(p, "rahmen", "Rot umranden, was geteilt wird", view.share_frame, frame))
    actions.push_back(act::SetShareBorder{frame});
  add_space(4);
  if (meet_button(p, "Abbrechen", false).clicked) picker_open = false;
  ImGui::PopStyleVar();
}

}  // namespace wl
