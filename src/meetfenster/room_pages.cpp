// The pages shown instead of the room: before the join, and while waiting to be let in.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "meetfenster/meet_text.h"
#include "meetfenster/room_ui.h"

namespace wl {

namespace {

// Two full-viewport pages share the same frame: begin_page opens the window, and card draws a
// centred panel around whatever its body callback lays out. Both pages report the user's click as
// a small number returned to the caller, computed afresh each frame. prejoin_page also edits the
// name and the device choices directly in PrejoinState, whereas the microphone and camera toggles
// are just reported and left for the caller to apply. lobby_page holds no state; the time passed
// in drives its waiting dots.
ImVec2 vec(float x, float y) { return ImVec2(x, y); }

// A page covers the whole viewport, so it must not rise above other ImGui windows when it is
// clicked.
constexpr ImGuiWindowFlags kPage = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

void begin_page(const MeetPalette& p, const char* id) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, vec(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, meet_colour(p.bg));
  ImGui::Begin(id, nullptr, kPage);
  // Begin has already read the padding and background by now, so popping here limits both to the
  // page window. The caller still has to call ImGui::End.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

// A card of that width at the cursor: the body draws into it, the frame is painted behind afterwards.
template <typename Body>
void card(const MeetPalette& p, float width, Body body) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The card's height is known only after the body has run. The body therefore draws into channel
  // 1, and the frame goes into channel 0 later, which the merge places underneath. ImGui does not
  // support nested splits of one draw list, so a body must not split this list again.
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(vec(at.x + 20, at.y + 18));
  // The group keeps new lines at the inset x and gives one rectangle to measure. A body ending at
  // y 500 puts the bottom at 518; with the top at 100, the card is 418 high.
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 40);
  body(width - 40);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 18;
  list->ChannelsSetCurrent(0);
  list->AddRectFilled(at, vec(at.x + width, bottom), meet_colour(p.panel), 16);
  list->AddRect(at, vec(at.x + width, bottom), meet_colour(p.border), 16, 0, 1);
  list->ChannelsMerge();
  // Returns to the card's corner and claims its full size as one item, so whatever follows starts
  // below the border and not below the inset body.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(vec(width, bottom - at.y));
}

void header_badge(const MeetPalette& p, std::string_view icon) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(vec(30, 30));
  ImGui::GetWindowDrawList()->AddRectFilled(at, vec(at.x + 30, at.y + 30), meet_colour(tint_at(p.accent, 0.16f)), 9);
  meet_paint_icon(icon, at.x + 7, at.y + 7, 16, p.accent);
}

// A wide framed button with an icon and a label; disabled buttons sense nothing.
bool page_button(const MeetPalette& p, const char* id, std::string_view icon, float icon_size, std::string_view label,
                 float text_size, bool bold, float width, float height, Rgba fill, Rgba ink, bool stroke, bool enabled) {
  MeetResponse r = meet_hit_area(id, width, height);
  ImDrawList* list = ImGui::GetWindowDrawList();
  Rgba shown = enabled && r.hovered ? scale_rgb(fill, 1.1f) : fill;
  if (!enabled) shown = tint_at(fill, 0.6f);
  list->AddRectFilled(vec(r.rect.x0, r.rect.y0), vec(r.rect.x1, r.rect.y1), meet_colour(shown), 11);
  if (stroke) list->AddRect(vec(r.rect.x0, r.rect.y0), vec(r.rect.x1, r.rect.y1), meet_colour(p.border), 11, 0, 1);
  const float lw = meet_text_width(label, text_size);
  // Centres icon, gap and label as one block: an 18 point icon, a gap of 6 and a label of 76 make
  // 100, so in a 200 wide button the icon starts 50 from the left.
  const float x = r.rect.centre_x() - (lw + icon_size + 6) / 2;
  meet_paint_icon(icon, x, r.rect.centre_y() - icon_size / 2, icon_size, ink);
  paint_text(list, x + icon_size + 6, r.rect.centre_y() - text_size / 2 - 1, text_size, ink, label, bold);
  if (enabled) hand_cursor_on_hover(r);
  return enabled && r.clicked;
}

// Returns 2 for a click on the microphone button, 3 for the camera and 255 for neither. 0 and 1
// are left free because prejoin_page passes the result on and uses those for joining and going
// back.
std::uint8_t preview_area(const MeetPalette& p, const PrejoinState& state, const MeetPicture* preview, float width) {
  std::uint8_t result = 255;
  // Keeps 16:9 within limits: a width of 560 gives 315, while 640 would give 360 and is held at
  // 320.
  const float height = std::clamp(width * 9 / 16, 120.0f, 320.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const MeetRect area{at.x, at.y, at.x + width, at.y + height};
  ImGui::Dummy(vec(width, height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(at, vec(area.x1, area.y1), true);
  list->AddRectFilled(at, vec(area.x1, area.y1), meet_colour(p.tile), 14);
  // A texture can still be there after the camera is switched off, so camera_on is checked too and
  // the placeholder replaces the old picture.
  const bool picture = preview && preview->texture && state.camera_on;
  if (picture) {
    paint_picture(list, area, *preview, true, person_tile_contains(area, preview->width, preview->height), std::nullopt);
  } else {
    const char* text = state.camera_on ? "Kamera startet …" : "Kamera ist aus";
    const float tw = meet_text_width(text, 13);
    paint_text(list, area.centre_x() - tw / 2, area.centre_y() + 22 - 13.0f / 2, 13, p.muted, text);
  }
  list->AddRect(at, vec(area.x1, area.y1), meet_colour(p.border), 14, 0, 1);
  if (!picture) meet_paint_icon("cam-off", area.centre_x() - 17, area.centre_y() - 8 - 17, 34, tint_at(p.muted, 0.6f));
  const float track_x0 = area.x0 + 12, track_x1 = area.x1 - 12;
  list->AddRectFilled(vec(track_x0, area.y0 + 12), vec(track_x1, area.y0 + 17), meet_colour({30, 30, 30, 30}), 3);
  // The level is clamped so the bar cannot leave its track; on a 536 wide track, 0.5 fills 268.
  // With the microphone off the bar still moves, but in the muted colour.
  const float filled = std::clamp(state.level, 0.0f, 1.0f) * (track_x1 - track_x0);
  if (filled > 1)
    list->AddRectFilled(vec(track_x0, area.y0 + 12), vec(track_x0 + filled, area.y0 + 17),
                        meet_colour(state.mic_on ? p.good : p.muted), 3);
  list->PopClipRect();
  ImGui::SetCursorScreenPos(vec(area.centre_x() - 47, area.y1 - 42));
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(vec(area.centre_x() - 47 + 6, area.y1 - 42 + 2));
  if (meet_round_button(p, state.mic_on ? "mic" : "mic-off", 42, !state.mic_on, false, "Mikrofon").clicked) result = 2;
  ImGui::SameLine(0, 8);
  if (meet_round_button(p, state.camera_on ? "cam" : "cam-off", 42, !state.camera_on, false, "Kamera").clicked)
    result = 3;
  ImGui::EndGroup();
  // The buttons were laid over the reserved area and moved the cursor, so it is set back to the
  // left edge just below the picture.
  ImGui::SetCursorScreenPos(vec(at.x, area.y1));
  return result;
}

}  // namespace

// Returns 255 while nothing was clicked, 0 to join, 1 to go back, and 2 or 3 for the toggles from
// preview_area.
std::uint8_t prejoin_page(PrejoinState& state, const MeetPicture* preview) {
  const MeetPalette p = current_meet_palette();
  std::uint8_t result = 255;
  begin_page(p, "##vorher");
  // The page window has no scrollbar because of its flags. This child supplies one when the card
  // is taller than the viewport.
  ImGui::BeginChild("##spalte", vec(0, 0), false);
  const float column = std::min(ImGui::GetContentRegionAvail().x, 600.0f);
  // Centres the card on an assumed height of 560: with 800 available it starts 120 down, and in a
  // low window it keeps a margin of 10.
  add_space(round_to_32nd(std::max((ImGui::GetContentRegionAvail().y - 560) / 2, 10.0f)));
  ImGui::SetCursorPosX(std::max((ImGui::GetContentRegionAvail().x - column) / 2, 0.0f));
  card(p, column, [&](float inner) {
    header_badge(p, "settings");
    ImGui::SameLine(0, 4);
    meet_text("Bereit zum Beitreten?", 18, p.text, true);
    const std::string title = trim_blank(state.title);
    meet_text(title.empty() ? "Meeting " + state.room : title + " · Meeting " + state.room, 13, p.muted, false, inner);
    add_space(10);
    std::uint8_t toggled = preview_area(p, state, preview, inner);
    if (toggled != 255) result = toggled;
    add_space(12);
    meet_section_header(p, {}, "Dein Name");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, vec(10, 7));
    ImGui::SetNextItemWidth(inner);
    ImGui::InputTextWithHint("##name", "Name", &state.name);
    ImGui::PopStyleVar();
    add_space(10);
    if (!state.devices_loaded) {
      meet_text("Geräte werden eingelesen …", 11.5f, p.muted);
      add_space(4);
    }
    const float half = (inner - 12) / 2;
    ImGui::BeginGroup();
    meet_section_header(p, "cam", "Kamera");
    // The picker writes straight into the state and its result is not needed, unlike the toggles
    // above.
    meet_device_picker(p, "meet_cam_pick", half, state.camera_names, state.camera_choice);
    ImGui::EndGroup();
    ImGui::SameLine(0, 12);
    ImGui::BeginGroup();
    meet_section_header(p, "mic", "Mikrofon");
    meet_device_picker(p, "meet_mic_pick", half, state.mic_names, state.mic_choice);
    ImGui::EndGroup();
    if (!state.status_text.empty()) {
      add_space(8);
      meet_text(state.status_text, 11.5f, p.muted, false, inner);
    }
    add_space(14);
    // The two buttons and their gap of 10 fill the row: with an inner width of 560, joining gets
    // 341 and going back the remaining 209.
    const float join_w = std::max((inner - 10) * 0.62f, 60.0f);
    // While a join is under way the button is disabled, so 0 cannot be returned a second time;
    // going back stays possible.
    if (page_button(p, "beitreten", "enter", 18, state.joining ? "Trete bei …" : "Jetzt beitreten", 15, true, join_w, 44,
                    p.accent, p.on_accent, false, !state.joining))
      result = 0;
    ImGui::SameLine(0, 10);
    if (page_button(p, "zurueck", "back", 16, "Zurück", 14, false, std::max(inner - join_w - 10, 40.0f), 44, p.surface,
                    p.text, true, true))
      result = 1;
  });
  add_space(16);
  ImGui::EndChild();
  ImGui::End();
  return result;
}

// Returns 1 in the frame the user cancels and 0 otherwise, so 0 means keep waiting.
std::uint8_t lobby_page(std::string_view title, std::string_view message, double time) {
  const MeetPalette p = current_meet_palette();
  std::uint8_t result = 0;
  begin_page(p, "##warteraum");
  const float column = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  add_space(round_to_32nd(std::max(ImGui::GetContentRegionAvail().y * 0.5f - 120, 12.0f)));
  ImGui::SetCursorPosX(std::max((ImGui::GetContentRegionAvail().x - column) / 2, 0.0f));
  card(p, column, [&](float inner) {
    header_badge(p, "user");
    ImGui::SameLine(0, 4);
    // Blank text counts as none and brings up the default wording; trimming serves this test, and
    // the given text is drawn as it came.
    meet_text(trim_blank(title).empty() ? std::string_view("Bitte kurz warten") : title, 17, p.text, true);
    add_space(14);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(vec(inner, 20));
    for (int k = 0; k < 3; ++k) {
      const float phase = lobby_dot_phase(time, k);
      // The phase moves height and opacity together: at 0 a dot rests at 0.35 opacity, at 1 it
      // sits 3 points higher and fully opaque.
      ImGui::GetWindowDrawList()->AddCircleFilled(vec(at.x + 8 + 14.0f * float(k), at.y + 10 - 3 * phase), 3.5f,
                                                  meet_colour(tint_at(p.accent, 0.35f + 0.65f * phase)), 16);
    }
    add_space(10);
    meet_text(trim_blank(message).empty() ? std::string_view("Der Gastgeber lässt dich gleich herein.") : message, 13,
              p.muted, false, inner);
    add_space(14);
    if (page_button(p, "abbrechen", "back", 16, "Abbrechen", 14, false, inner, 40, p.surface, p.text, true, true))
      result = 1;
  });
  ImGui::End();
  return result;
}

}  // namespace wl
