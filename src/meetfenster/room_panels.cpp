// The side bar: its tab row, the chat list and input, and the people tab with the waiting room.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "meetfenster/meet_text.h"
#include "meetfenster/room_ui.h"

namespace wl {

namespace {

// These functions draw the side bar's parts from the room's view, and the caller decides which of
// them to show from the side_tab value that draw_side_tabs sets. User choices leave as queued
// actions, while the open flag, the tab and the chat draft are changed in place through
// references. The chat list paints straight into the draw list and then reserves the space it
// used. The people tab builds both waiting and present rows with framed_row, whose callback places
// items from the right edge inwards and so decides how much room the name gets.
ImVec2 vec(float x, float y) { return ImVec2(x, y); }

}  // namespace

void draw_side_tabs(const MeetPalette& p, bool& side_open, std::uint8_t& side_tab) {
  struct Tab {
    std::uint8_t value;
    const char* icon;
    const char* label;
  };
  static constexpr Tab tabs[] = {{0, "chat", "Chat"}, {1, "people", "Leute"}, {2, "info", "Info"}};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, vec(4, 4));
  add_space(6);
  ImGui::SameLine();
  // Leaves 40 points for the 32 wide close button: with 340 available, each tab is 96 wide, and
  // three tabs with their gaps of 4 take 300.
  const float w = std::max((ImGui::GetContentRegionAvail().x - 40) / 3 - 4, 40.0f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (const Tab& tab : tabs) {
    MeetResponse r = meet_hit_area(tab.label, w, 44);
    const ImVec2 a(r.rect.x0, r.rect.y0), b(r.rect.x1, r.rect.y1);
    Rgba ink = r.hovered ? p.text : p.muted;
    if (tab.value == side_tab) {
      list->AddRectFilled(a, b, meet_colour(tint_at(p.accent, 0.1f)), 10);
      list->AddLine(vec(a.x + 8, b.y - 1), vec(b.x - 8, b.y - 1), meet_colour(p.accent), 2);
      ink = p.accent;
    } else {
      list->AddRectFilled(a, b, meet_colour(tint_at(p.surface, 0.6f)), 10);
    }
    meet_paint_icon(tab.icon, r.rect.centre_x() - 9, a.y + 14 - 9, 18, ink);
    const float lw = meet_text_width(tab.label, 11);
    paint_text(list, r.rect.centre_x() - lw / 2, b.y - 7 - 11, 11, ink, tab.label);
    hand_cursor_on_hover(r);
    // The clicked tab has already been painted in this pass, so its highlight shows from the next
    // frame on.
    if (r.clicked) side_tab = tab.value;
    ImGui::SameLine();
  }
  MeetResponse close = meet_hit_area("schliessen", 32, 32);
  if (close.hovered) {
    list->AddRectFilled(vec(close.rect.x0, close.rect.y0), vec(close.rect.x1, close.rect.y1), meet_colour(p.surface), 9);
    meet_tooltip("Seitenleiste schließen");
  }
  meet_paint_icon("x", close.rect.centre_x() - 8, close.rect.centre_y() - 8, 16, close.hovered ? p.text : p.muted);
  hand_cursor_on_hover(close);
  if (close.clicked) side_open = false;
  ImGui::PopStyleVar();
}

void draw_chat_list(const MeetPalette& p, const RoomView& view) {
  add_space(8);
  const float avail = ImGui::GetContentRegionAvail().x;
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (view.chat.empty()) {
    add_space(20);
    const char* empty = "Noch keine Nachrichten.";
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - meet_text_width(empty, 12.5f)) / 2, 0.0f));
    meet_text(empty, 12.5f, p.muted);
  }
  for (std::size_t i = 0; i < view.chat.size(); ++i) {
    const ChatLine& line = view.chat[i];
    // Lines with peer 0 get no avatar, sender or bubble and are centred as plain text. Text wider
    // than the panel starts at the left and wraps.
    if (line.peer == 0) {
      const float w = std::min(meet_text_width(line.text, 11.5f), avail);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - w) / 2, 0.0f));
      meet_text(line.text, 11.5f, p.muted, false, avail);
      add_space(8);
      continue;
    }
    const float row_w = avail - 20;
    // The 50 points taken off hold the avatar and the gaps around it, and the next line takes off
    // 10 points of bubble padding on either side. A row of 300 gives a column of 250 and wraps
    // text at 230.
    const float column = std::max(row_w - 50, 80.0f);
    const float wrap = column - 20;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImFont* font = meet_font(13, false);
    // The text is measured before painting because the bubble behind it has to be drawn first. The
    // font size and wrap width must match the paint_text call below, or the text would not fit its
    // bubble.
    ImVec2 text_size = font->CalcTextSizeA(13, FLT_MAX, wrap, line.text.data(), line.text.data() + line.text.size());
    const float bubble_w = std::min(text_size.x + 20, column);
    const float bubble_h = text_size.y + 14;
    const float from_h = 10.5f * 1.2f;
    const float row_h = std::max(28.0f, from_h + bubble_h);
    // Own lines sit mirrored: avatar at the outer (right) side, the column right-aligned.
    const float avatar_x = line.own ? start.x + row_w - 10 - 28 : start.x + 10;
    // In a 300 wide row, someone else's column runs from 44 to 294 beside an avatar at 10. An own
    // column runs from 6 to 256 beside an avatar at 262, and a short bubble moves to its right
    // end.
    const float column_x0 = line.own ? avatar_x - 6 - column : avatar_x + 28 + 6;
    const float bubble_x0 = line.own ? column_x0 + column - bubble_w : column_x0;
    list->AddCircleFilled(vec(avatar_x + 14, start.y + 14), 14, meet_colour(p.accent), 32);
    paint_text_centred(list, {avatar_x, start.y, avatar_x + 28, start.y + 28}, 12, p.on_accent, name_initials(line.from));
    const float from_w = meet_text_width(line.from, 10.5f);
    paint_text(list, line.own ? column_x0 + column - from_w : column_x0, start.y, 10.5f, p.muted, line.from);
    const ImVec2 b0(bubble_x0, start.y + from_h), b1(bubble_x0 + bubble_w, start.y + from_h + bubble_h);
    list->AddRectFilled(b0, b1, meet_colour(line.own ? tint_at(p.accent, 0.14f) : p.surface), 12);
    list->AddRect(b0, b1, meet_colour(line.own ? tint_at(p.accent, 0.35f) : p.border), 12, 0, 1);
    paint_text(list, b0.x + 10, b0.y + 7, 13, p.text, line.text, false, wrap);
    // Painting into the draw list does not move the cursor, so this item reserves the row; without
    // it the next message would land on top and the list would not scroll.
    ImGui::Dummy(vec(std::max(row_w, 1.0f), row_h));
    add_space(8);
  }
  if (!view.typing.empty()) {
    std::string names;
    for (const std::string& name : view.typing) names += (names.empty() ? "" : ", ") + name;
    add_space(10);
    ImGui::SameLine(0, 0);
    meet_text(names + " schreibt …", 11.5f, p.muted, false, std::max(avail - 10, 20.0f));
  }
  add_space(6);
}

void draw_chat_input(const MeetPalette& p, std::string& chat_text, bool& typing_sent, RoomActions& actions) {
  add_space(9);
  ImGui::SameLine(0, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, vec(11, 7));
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 58, 60.0f));
  // Enter takes the focus away from the field, so the wish to have it back is kept until the next
  // frame. SetKeyboardFocusHere acts on the widget that follows, which is why it comes right
  // before the input.
  static bool refocus = false;
  if (refocus) {
    ImGui::SetKeyboardFocusHere();
    refocus = false;
  }
  ImGui::InputTextWithHint("##nachricht", "Nachricht …", &chat_text);
  // The field also loses focus on Tab or a click elsewhere; checking the key in the same frame
  // makes only Enter send.
  const bool enter = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  ImGui::PopStyleVar();
  const std::string trimmed = trim_blank(chat_text);
  const bool typing = !trimmed.empty();
  // Queues an action when the draft changes between blank and non-blank, not on every keystroke.
  // Spaces alone count as blank.
  if (typing != typing_sent) {
    typing_sent = typing;
    actions.push_back(act::Typing{typing});
  }
  ImGui::SameLine();
  const bool send = meet_round_button(p, "send", 34, false, true, "Senden").clicked;
  if ((send || enter) && typing) {
    actions.push_back(act::SendChat{trimmed});
    chat_text.clear();
    // The draft is now empty, so resetting the flag with it means the next frame sees no
    // difference and queues no separate Typing{false} after the message.
    typing_sent = false;
    // A click on the send button does not pull the focus back; only sending with Enter does.
    if (enter) refocus = true;
  }
}

namespace {

// The row frame of both row kinds; `right` draws the right-to-left items and returns their total width.
template <typename Right>
void framed_row(const MeetPalette& p, std::string_view name, bool crown, Right right) {
  add_space(9);
  ImGui::SameLine(0, 0);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x - 9, 60.0f);
  const float inner_h = 26;
  const float height = inner_h + 12;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Contents go into channel 1 and the row's background into channel 0, so it lies behind them
  // although it is painted last. `right` must not split this draw list again, since ImGui does not
  // support nesting.
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  // Avatar on the left.
  ImGui::SetCursorScreenPos(vec(start.x + 8, start.y + 6));
  ImGui::Dummy(vec(26, 26));
  list->AddCircleFilled(vec(start.x + 8 + 13, start.y + 6 + 13), 13, meet_colour(p.accent), 32);
  paint_text_centred(list, {start.x + 8, start.y + 6, start.x + 34, start.y + 32}, 11, p.on_accent, name_initials(name));
  // Right-to-left items from the right edge.
  float x = start.x + width - 8;
  // x is passed by reference, and `right` moves it to the left of the last item placed. The name's
  // clip below depends on that value, so this call has to come first.
  right(x, start.y + 6, inner_h);
  // The name between the avatar and the leftmost right item.
  float nx = start.x + 8 + 26 + 3;
  // A long name is cut off before the leftmost item. The max keeps the clip from turning inside
  // out when the items leave no room for a name.
  list->PushClipRect(vec(nx, start.y), vec(std::max(x - 4, nx), start.y + height), true);
  if (crown) {
    meet_paint_icon("crown", nx, start.y + 6 + 5.5f, 15, p.warn);
    nx += 15 + 4;
  }
  paint_text(list, nx, start.y + 6 + (inner_h - 13) / 2 - 1, 13, p.text, name);
  list->PopClipRect();
  list->ChannelsSetCurrent(0);
  list->AddRectFilled(start, vec(start.x + width, start.y + height), meet_colour(p.tile), 11);
  list->AddRect(start, vec(start.x + width, start.y + height), meet_colour(p.border), 11, 0, 1);
  list->ChannelsMerge();
  // `right` leaves the cursor wherever its last button ended, so the row is claimed again from its
  // start at its full size.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(vec(width, height));
}

// Places one button ending at x (moving x left past it and 6 points of space).
MeetResponse right_button(const MeetPalette& p, float& x, float y, float h, std::string_view label, bool active) {
  // The label's width plus 24 is the space reserved for the button. With x at 292 and a label 60
  // wide, the button starts at 208 and the next item has to end at 202.
  const float w = meet_text_width(label, 11.5f) + 24;
  x -= w;
  ImGui::SetCursorScreenPos(vec(x, y + (h - 26) / 2));
  MeetResponse r = meet_button(p, label, active);
  x -= 6;
  return r;
}

void right_icon(float& x, float y, float h, std::string_view icon, Rgba tint) {
  x -= 15;
  meet_paint_icon(icon, x, y + (h - 15) / 2, 15, tint);
  x -= 4;
}

void indented_heading(std::string_view text, Rgba colour) {
  add_space(10);
  ImGui::SameLine(0, 0);
  meet_text(text, 11, colour);
}

}  // namespace

// Shows the lobby switch to the host alone, then the waiting list if anybody waits, then everyone
// in the room.
void people_tab(const MeetPalette& p, const RoomView& view, RoomActions& actions) {
  add_space(9);
  if (view.host) {
    add_space(10);
    ImGui::SameLine(0, 0);
    // Label and highlight come from the view, and the action asks for the opposite of what it
    // shows.
    if (meet_button(p, view.lobby_on ? "Warteraum: an" : "Warteraum: aus", view.lobby_on).clicked)
      actions.push_back(act::SetLobby{!view.lobby_on});
    add_space(8);
  }
  if (!view.waiting.empty()) {
    indented_heading("Wartet vor der Tür", p.warn);
    add_space(3);
    for (std::size_t i = 0; i < view.waiting.size(); ++i) {
      const PeerName& waiting = view.waiting[i];
      add_space(4);
      // Index 0 exists among the waiting as well as among the people, so the word in front keeps
      // the two lists' ids apart.
      ImGui::PushID("wartet");
      ImGui::PushID(static_cast<int>(i));
      framed_row(p, waiting.name, false, [&](float& x, float y, float h) {
        if (right_button(p, x, y, h, "Einlassen", true).clicked) actions.push_back(act::Admit{waiting.peer});
        if (right_button(p, x, y, h, "Ablehnen", false).clicked) actions.push_back(act::Deny{waiting.peer});
      });
      ImGui::PopID();
      ImGui::PopID();
    }
    add_space(6);
    add_space(10);
    ImGui::SameLine(0, 0);
    if (meet_button(p, "Alle einlassen", true).clicked) actions.push_back(act::AdmitAll{});
    add_space(10);
  }
  indented_heading("Im Raum (" + std::to_string(view.people.size()) + ")", p.muted);
  add_space(3);
  for (std::size_t i = 0; i < view.people.size(); ++i) {
    const RoomPerson& person = view.people[i];
    const std::string shown = person.me ? person.name + " (du)" : person.name;
    ImGui::PushID("person");
    ImGui::PushID(static_cast<int>(i));
    framed_row(p, shown, person.host != 0, [&](float& x, float y, float h) {
      // Remote control is offered for others who have a tnid. Placed first, this button is the
      // rightmost of the row.
      if (!person.me && !person.tnid.empty()) {
        MeetResponse r = right_button(p, x, y, h, "Steuern", false);
        if (r.hovered) meet_tooltip(person.name + " mit Wendloop fernsteuern");
        if (r.clicked) actions.push_back(act::TakeControl{person.tnid, person.name});
      }
      // Being host is not enough: the own row gets neither button, so hosts cannot mute or remove
      // themselves here.
      if (view.host && !person.me) {
        if (right_button(p, x, y, h, "Stumm", false).clicked) actions.push_back(act::MutePeer{person.peer});
        if (right_button(p, x, y, h, "Raus", false).clicked) actions.push_back(act::Kick{person.peer});
      }
      // The state icons come after the buttons and so sit next to the name, and a state that is
      // off takes up no space.
      if (person.bild_aus) right_icon(x, y, h, "cam-off", p.muted);
      if (person.ton_aus) right_icon(x, y, h, "mic-off", p.danger);
      if (person.hand) right_icon(x, y, h, "hand", p.warn);
    });
    ImGui::PopID();
    ImGui::PopID();
    add_space(4);
  }
  add_space(10);
}

}  // namespace wl
