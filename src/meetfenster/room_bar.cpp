// The room's top bar with its pills, the toolbar, and the mini window's content.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "meetfenster/meet_text.h"
#include "meetfenster/room_ui.h"

namespace wl {

namespace {

ImVec2 vec(float x, float y) { return ImVec2(x, y); }

// Kinds outside 1 to 3 are neutral; the pills pass 0 for that.
Rgba kind_colour(const MeetPalette& p, int kind) {
  switch (kind) {
    case 1: return p.good;
    case 2: return p.warn;
    case 3: return p.danger;
    default: return p.muted;
  }
}

}  // namespace

// The width is the text plus 11 px on each side, and 20 px more for an icon: a 60 px text with an
// icon gives 102 px. Kinds 1 to 3 keep their tinted look under the mouse; only a clickable neutral
// pill changes.
MeetResponse meet_pill(const MeetPalette& p, std::string_view icon, std::string_view text, int kind, bool clickable) {
  const float w = meet_text_width(text, 12) + 22 + (icon.empty() ? 0.0f : 20.0f);
  // The id is the pill's icon or fixed kind, never the (possibly foreign) text alone.
  MeetResponse r = meet_hit_area(icon.empty() ? std::string_view("pill") : icon, w, 25);
  // Only the click is suppressed. Hovering is still reported, so callers can show a tooltip on a
  // pill that does nothing.
  if (!clickable) r.clicked = false;
  const Rgba c = kind_colour(p, kind);
  Rgba fill = p.tile, stroke = p.border;
  if (kind >= 1 && kind <= 3) {
    fill = tint_at(c, 0.1f);
    stroke = tint_at(c, 0.45f);
  } else if (clickable && r.hovered) {
    fill = p.surface;
    stroke = tint_at(p.border, 2);
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(vec(r.rect.x0, r.rect.y0), vec(r.rect.x1, r.rect.y1), meet_colour(fill), 13);
  list->AddRect(vec(r.rect.x0, r.rect.y0), vec(r.rect.x1, r.rect.y1), meet_colour(stroke), 13, 0, 1);
  float x = r.rect.x0 + 11;
  if (!icon.empty()) {
    meet_paint_icon(icon, x, r.rect.centre_y() - 7, 14, c);
    x += 20;
  }
  paint_text(list, x, r.rect.centre_y() - 7, 12, c, text);
  if (clickable) hand_cursor_on_hover(r);
  return r;
}

namespace {
// Declared ahead because the top bar needs its return value before the definition further down.
float toolbar_from_right(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions);
}

void draw_room_top_bar(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The toolbar goes first: where a narrow bar makes them meet, it keeps its buttons and the pills are cut.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float toolbar_left = toolbar_from_right(p, view, ui, actions);
  // Drawing the toolbar moved the cursor to the right side, so the pills have to start again from
  // the saved position.
  ImGui::SetCursorScreenPos(start);
  const ImVec2 window = ImGui::GetWindowPos();
  // The right limit is 6 px before the toolbar but never left of the window, so a very narrow bar
  // gives an empty clip area and not an inverted one. ImGui's own clip call also limits mouse
  // hovering, which the draw list's version does not.
  ImGui::PushClipRect(window, vec(std::max(toolbar_left - 6, window.x), window.y + ImGui::GetWindowHeight()), true);
  const float row_y = ImGui::GetWindowPos().y + ImGui::GetStyle().WindowPadding.y;
  // Offsets centre each item in the 30 px row of the toolbar buttons: 3 px for this 24 px badge,
  // 2.5 px for the 25 px pills.
  ImGui::SetCursorScreenPos(vec(ImGui::GetCursorScreenPos().x, row_y + 3));
  MeetResponse badge = meet_hit_area("abzeichen", 24, 24);
  list->AddRectFilled(vec(badge.rect.x0, badge.rect.y0), vec(badge.rect.x1, badge.rect.y1),
                      meet_colour(tint_at(p.accent, 0.16f)), 7);
  meet_paint_icon("cam", badge.rect.centre_x() - 7, badge.rect.centre_y() - 7, 14, p.accent);
  // SameLine supplies the x position, then y is set afresh so that items of different height do
  // not shift the row. A space of -1 means the style's normal item spacing.
  auto next = [&](float space) {
    ImGui::SameLine(0, space);
    ImGui::SetCursorScreenPos(vec(ImGui::GetCursorScreenPos().x, row_y + 2.5f));
  };
  next(2);
  ImGui::SetCursorScreenPos(vec(ImGui::GetCursorScreenPos().x, row_y + 6));
  meet_text("Wendloop", 14, p.text, true);
  next(6);
  const std::string title = trim_blank(view.title);
  meet_pill(p, {}, title.empty() ? view.room : title + " · " + view.room, 0, false);
  next(-1);
  MeetResponse invite = meet_pill(p, "link", "Einladung", 0, true);
  if (invite.hovered) meet_tooltip("Einladung in die Zwischenablage");
  if (invite.clicked) actions.push_back(act::CopyInvitation{});
  if (view.host) {
    next(-1);
    meet_pill(p, "crown", "Gastgeber", 1, false);
  }
  next(-1);
  if (meet_pill(p, "signal", view.path_text, view.path_kind, false).hovered) meet_tooltip("Welcher Weg gerade benutzt wird");
  next(-1);
  if (view.e2e) meet_pill(p, "shield", "E2E: an", 1, false);
  else meet_pill(p, "shield", "E2E: aus (Server sieht Medien)", 2, false);
  if (!view.rate_text.empty()) {
    next(-1);
    meet_pill(p, {}, view.rate_text, 0, false);
  }
  ImGui::PopClipRect();
}

// Style 0 is neutral, 1 accent, 2 strong danger and 3 a softer danger. The tooltip is also the id
// of the hit area, so buttons side by side need different tooltips.
MeetResponse meet_tool_button(const MeetPalette& p, std::string_view icon, std::string_view tooltip, int style,
                              bool badge, std::uint32_t count) {
  MeetResponse r = meet_hit_area(tooltip, 30, 30);
  Rgba fill = p.surface, stroke = p.border, ink = r.hovered ? p.text : p.muted;
  if (style == 1) fill = tint_at(p.accent, 0.16f), stroke = tint_at(p.accent, 0.45f), ink = p.accent;
  if (style == 2) fill = tint_at(p.danger, 0.16f), stroke = tint_at(p.danger, 0.45f), ink = p.danger;
  if (style == 3) fill = tint_at(p.danger, 0.14f), stroke = tint_at(p.danger, 0.32f), ink = p.danger;
  // Comes after the style choice, so hovering strengthens whichever fill was picked.
  if (r.hovered) fill = tint_at(fill, 1.35f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(vec(r.rect.x0, r.rect.y0), vec(r.rect.x1, r.rect.y1), meet_colour(fill), 9);
  list->AddRect(vec(r.rect.x0, r.rect.y0), vec(r.rect.x1, r.rect.y1), meet_colour(stroke), 9, 0, 1);
  meet_paint_icon(icon, r.rect.centre_x() - 8.5f, r.rect.centre_y() - 8.5f, 17, ink);
  const std::string digits = badge ? badge_text(count) : std::string();
  // The text decides, not the flag: if badge_text returns nothing, no circle is drawn. The circle
  // has radius 7 and its centre 5 px inside the corner, so it sticks out 2 px.
  if (!digits.empty()) {
    ImVec2 c(r.rect.x1 - 5, r.rect.y0 + 5);
    list->AddCircleFilled(c, 7, meet_colour(p.danger), 24);
    paint_text_centred(list, {c.x - 7, c.y - 7, c.x + 7, c.y + 7}, 9, {43, 5, 5, 255}, digits);
  }
  hand_cursor_on_hover(r);
  if (r.hovered) meet_tooltip(tooltip);
  return r;
}

void draw_room_toolbar(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions) {
  toolbar_from_right(p, view, ui, actions);
}

namespace {

// Returns the left edge of what it drew.
float toolbar_from_right(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions) {
  // Right to left: each button is placed left of the previous one, vertically centred in the bar.
  const float row_y = ImGui::GetWindowPos().y + ImGui::GetStyle().WindowPadding.y;
  // x is the right edge for the next button. Starting at 800, the first button covers 770 to 800
  // and the second 735 to 765, which leaves 5 px between them.
  float x = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x;
  auto button = [&](std::string_view icon, const std::string& tooltip, int style, bool badge = false,
                    std::uint32_t count = 0) {
    x -= 30;
    ImGui::SetCursorScreenPos(vec(x, row_y));
    x -= 5;
    return meet_tool_button(p, icon, tooltip, style, badge, count).clicked;
  };
  if (button("leave", "Meeting verlassen", 3)) actions.push_back(act::Leave{});
  // The host check comes first, so for other participants the button is neither drawn nor given
  // space.
  if (view.host && button("end", "Meeting für ALLE beenden", 3)) actions.push_back(act::EndForAll{});
  if (view.host && button("muteall", "Alle stummschalten", 0)) actions.push_back(act::MuteAll{});
  // Opening by this button always lands on tab 0, whichever tab was last in use.
  if (button("chat", "Chat", ui.side_open ? 1 : 0, true, view.unread)) {
    ui.side_open = !ui.side_open;
    ui.side_tab = 0;
  }
  if (button("settings", "Kamera, Mikrofon und Lautsprecher umstellen", ui.settings_open ? 1 : 0))
    ui.settings_open = !ui.settings_open;
  if (button("hand", "Hand heben", view.hand_up ? 1 : 0)) actions.push_back(act::SetHand{!view.hand_up});
  if (!view.screens.empty()) {
    if (button(ui.screen_big ? "shrink" : "full", "Geteilten Bildschirm groß auf die ganze Fläche", ui.screen_big ? 1 : 0))
      ui.screen_big = !ui.screen_big;
    static constexpr const char* layouts[] = {"Kameras rechts", "Kameras unten", "Kameras aus"};
    // Values from 3 up are treated as 0, which keeps the array index in range. Clicks go 0, 1, 2
    // and back to 0; the tooltip names the current layout, and cameras off shows in the danger
    // style.
    const std::uint8_t layout = ui.camera_layout < 3 ? ui.camera_layout : 0;
    if (button("layout", layouts[layout], layout == 2 ? 2 : 0))
      ui.camera_layout = static_cast<std::uint8_t>((layout + 1) % 3);
  }
  // The same flag that apply_share_window sets when sharing starts, so the button also shows and
  // closes a mini window opened that way.
  if (button(ui.mini_window ? "pip" : "pip-off", "Kleines Fenster, das oben bleibt", ui.mini_window ? 1 : 0))
    ui.mini_window = !ui.mini_window;
  // At most one of three buttons appears: an offer that can be taken up now wins over a pending
  // request, and that over the chance to ask.
  if (view.control_offer) {
    const ControlOffer& offer = *view.control_offer;
    if (button("keyboard", offer.name + " jetzt steuern (Tarnovelle " + offer.number + ")", 1))
      actions.push_back(act::TakeControl{offer.number, offer.name});
  } else if (view.control_possible && view.control_pending) {
    // The click result is dropped on purpose of the state: while a request is pending the button
    // only informs and cannot send a second one.
    button("gamepad", "Anfrage läuft – warte auf Antwort", 1);
  } else if (view.control_possible) {
    if (button("gamepad", "Steuerung des geteilten Bildschirms anfragen", 0)) actions.push_back(act::RequestControl{});
  }
  // One button covers all controllers: the tooltip joins their names with commas, the badge shows
  // how many there are, and the empty peer makes revoke_control clear the whole list.
  if (!view.controllers.empty()) {
    std::string names;
    for (const PeerName& c : view.controllers) names += (names.empty() ? "" : ", ") + c.name;
    if (button("shield", names + " darf steuern – Freigabe zurücknehmen", 3, true,
               static_cast<std::uint32_t>(view.controllers.size())))
      actions.push_back(act::RevokeControl{std::nullopt});
  }
  if (button(view.sharing ? "screen-off" : "screen", view.sharing ? "Teilen beenden" : "Bildschirm teilen",
             view.sharing ? 1 : 0)) {
    // A running share is stopped. Otherwise the picker opens if there is a choice, meaning a
    // second monitor or at least one window; with neither, monitor 0 is shared at once.
    if (view.sharing) actions.push_back(act::SetSharing{false});
    else if (view.monitors.size() > 1 || !view.windows.empty()) ui.picker_open = true;
    else actions.push_back(act::ShareMonitor{0});
  }
  // The action carries the wanted state, not a toggle, so it is taken from the view this frame was
  // drawn with.
  if (button(view.camera_on ? "cam" : "cam-off", view.camera_on ? "Kamera aus" : "Kamera an", view.camera_on ? 0 : 2))
    actions.push_back(act::SetCamera{!view.camera_on});
  if (button(view.mic_muted ? "mic-off" : "mic", view.mic_muted ? "Stummschaltung aufheben" : "Stummschalten",
             view.mic_muted ? 2 : 0))
    actions.push_back(act::SetMicMuted{!view.mic_muted});
  x -= 6;
  const std::string count = std::to_string(view.people.size());
  // Must match meet_pill's own sum for a pill with an icon, 22 + 20, because the position is
  // worked out before the pill is drawn. Together with the 5 px already taken off x, the pill ends
  // 6 px left of the last button.
  const float pill_w = meet_text_width(count, 12) + 42;
  ImGui::SetCursorScreenPos(vec(x - pill_w + 5, row_y + 2.5f));
  if (meet_pill(p, "people", count, 0, false).hovered) meet_tooltip("Wer gerade im Raum ist");
  return x - pill_w + 5;
}

}  // namespace

// The order is the priority, as only the first three prompts survive: with two control requests
// and two people waiting, the second person waiting and the chat line drop out. Allow and refuse
// are either both set or both absent.
std::vector<MiniPrompt> mini_prompts(const RoomView& view) {
  std::vector<MiniPrompt> prompts;
  for (const PeerName& request : view.control_requests)
    prompts.push_back({truncate_chars(request.name, 18) + " möchte steuern", act::AnswerControl{request.peer, true},
                       act::AnswerControl{request.peer, false}});
  for (const PeerName& waiting : view.waiting)
    prompts.push_back({truncate_chars(waiting.name, 16) + " wartet vor der Tür", act::Admit{waiting.peer},
                       act::Deny{waiting.peer}});
  if (view.unread != 0) {
    // Only a line another participant wrote; the meeting's own notices (peer 0) have no sender to show.
    for (auto it = view.chat.rbegin(); it != view.chat.rend(); ++it) {
      // The walk starts at the newest line and stops at the first match, so several unread lines
      // still give one prompt.
      if (it->own || it->peer == 0) continue;
      prompts.push_back({truncate_chars(it->from, 12) + ": " + truncate_chars(it->text, 26), std::nullopt, std::nullopt});
      break;
    }
  }
  if (prompts.size() > 3) prompts.resize(3);
  return prompts;
}

// The others keep the view's order and the own tile goes last, if wanted. The result is empty when
// nobody else is there and show_me is off.
std::vector<StageTile> mini_window_tiles(const RoomView& view, bool show_me) {
  std::vector<StageTile> tiles;
  const RoomPerson* own = nullptr;
  for (const RoomPerson& person : view.people) {
    if (person.me) {
      if (!own) own = &person;
      continue;
    }
    tiles.push_back(person_tile(person));
  }
  if (show_me && own) tiles.push_back(person_tile(*own));
  return tiles;
}

// Works upwards from the bottom: a 34 px button strip, the prompts above it, and the tiles in what
// remains. Prompt clicks are gathered separately and appended at the end, so the round buttons'
// actions come first in the result. show_me belongs to the caller and is changed in place.
RoomActions mini_meeting_window(const RoomView& view, const RoomPictures& pictures, bool& show_me) {
  const MeetPalette p = current_meet_palette();
  RoomActions actions, prompt_actions;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const MeetRect area{origin.x, origin.y, origin.x + avail.x, origin.y + avail.y};
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(vec(area.x0, area.y0), vec(area.x1, area.y1), true);
  list->AddRectFilled(vec(area.x0, area.y0), vec(area.x1, area.y1), meet_colour(p.bg));
  const float strip_top = area.y1 - 34;
  list->AddRectFilled(vec(area.x0, strip_top), vec(area.x1, area.y1), meet_colour(p.panel));

  // Prompts first in the id stack, tiles never overlap them.
  const std::vector<MiniPrompt> prompts = mini_prompts(view);
  float space_bottom = strip_top;
  if (!prompts.empty()) {
    // Room is set aside before the prompts are laid out, 46 px each plus a 6 px gap: with the
    // strip at 266, two prompts start at 168.
    const float top = strip_top - float(prompts.size()) * 46 - 6;
    space_bottom = top;
    ImGui::SetCursorScreenPos(vec(area.x0 + 6, top));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, vec(4, 3));
    for (std::size_t i = 0; i < prompts.size(); ++i) {
      const MiniPrompt& prompt = prompts[i];
      // The button labels repeat from prompt to prompt; the index keeps their ids apart.
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float w = area.width() - 12;
      // The card's height is known only once its content is laid out. The content therefore goes
      // into channel 1 and the background later into channel 0, which the merge puts underneath.
      list->ChannelsSplit(2);
      list->ChannelsSetCurrent(1);
      ImGui::SetCursorScreenPos(vec(at.x + 7, at.y + 4));
      // The group makes text and buttons one item, so GetItemRectMax below gives the bottom of the
      // whole content.
      ImGui::BeginGroup();
      meet_text(prompt.text, 10.5f, p.text, false, w - 14);
      // A chat line has no answer and gets no buttons. Testing allow is enough, since mini_prompts
      // sets refuse along with it.
      if (prompt.allow) {
        if (meet_button(p, "Erlauben", true).clicked) prompt_actions.push_back(*prompt.allow);
        ImGui::SameLine();
        if (meet_button(p, "Ablehnen", false).clicked) prompt_actions.push_back(*prompt.refuse);
      }
      ImGui::EndGroup();
      const float h = ImGui::GetItemRectMax().y - at.y + 4;
      list->ChannelsSetCurrent(0);
      list->AddRectFilled(at, vec(at.x + w, at.y + h), meet_colour(p.surface), 9);
      list->AddRect(at, vec(at.x + w, at.y + h), meet_colour(p.accent), 9, 0, 1);
      list->ChannelsMerge();
      // Sets the next card 3 px below this one's measured bottom, wherever the group left the
      // cursor.
      ImGui::SetCursorScreenPos(vec(at.x, at.y + h + 3));
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
  }

  const std::vector<StageTile> tiles = mini_window_tiles(view, show_me);
  const MeetRect space{area.x0, area.y0, area.x1, space_bottom};
  if (tiles.empty()) {
    paint_text_centred(list, space, 12, p.muted, "Niemand sonst da");
  } else {
    const std::vector<MeetRect> rects = mini_tiles(space, tiles.size());
    // Runs over the rectangles but also indexes the tiles, so mini_tiles must not return more
    // rectangles than the number passed in.
    for (std::size_t i = 0; i < rects.size(); ++i)
      draw_meet_tile(p, rects[i], tiles[i], tile_picture(tiles[i], pictures), std::nullopt);
  }

  // marked stands for a switched-off state and gives a darker fill with a danger-coloured icon.
  // The leave button has fixed colours and does not use it.
  struct Round {
    const char* icon;
    const char* tooltip;
    bool marked;
  };
  // The order is tied to the offsets and to the index checks in the loop below; moving an entry
  // means changing those too.
  const Round rounds[] = {
      {view.mic_muted ? "mic-off" : "mic", view.mic_muted ? "Stummschaltung aufheben" : "Stummschalten", view.mic_muted},
      {view.camera_on ? "cam" : "cam-off", view.camera_on ? "Kamera aus" : "Kamera an", !view.camera_on},
      {show_me ? "eye" : "eye-off", show_me ? "Dich hier ausblenden" : "Dich hier einblenden", !show_me},
      {"leave", "Meeting verlassen", true},
  };
  const float centre_y = strip_top + 17, mid = area.centre_x();
  // Centres lie 34 px apart around the middle, which leaves 8 px between circles 26 px wide.
  const float offsets[] = {-51, -17, 17, 51};
  for (int i = 0; i < 4; ++i) {
    // All four hit areas share one name, so the index has to tell them apart.
    ImGui::PushID(i);
    ImGui::SetCursorScreenPos(vec(mid + offsets[i] - 13, centre_y - 13));
    MeetResponse r = meet_hit_area("rund", 26, 26);
    ImGui::PopID();
    Rgba fill = i == 3 ? p.danger : rounds[i].marked ? scale_rgb(p.surface, 0.9f) : p.surface;
    if (r.hovered) fill = scale_rgb(fill, 1.25f);
    Rgba ink = i == 3 ? Rgba{255, 255, 255, 255} : rounds[i].marked ? p.danger : p.text;
    list->AddCircleFilled(vec(mid + offsets[i], centre_y), 13, meet_colour(fill), 32);
    meet_paint_icon(rounds[i].icon, mid + offsets[i] - 7.54f, centre_y - 7.54f, 15.08f, ink);
    hand_cursor_on_hover(r);
    if (r.hovered) meet_tooltip(rounds[i].tooltip);
    if (!r.clicked) continue;
    if (i == 0) actions.push_back(act::SetMicMuted{!view.mic_muted});
    if (i == 1) actions.push_back(act::SetCamera{!view.camera_on});
    // The tiles of this frame are already drawn, so the change shows from the next frame on.
    if (i == 2) show_me = !show_me;
    if (i == 3) actions.push_back(act::Leave{});
  }
  list->PopClipRect();
  actions.insert(actions.end(), prompt_actions.begin(), prompt_actions.end());
  return actions;
}

}  // namespace wl
