/*
 * Draws the meeting room anew each frame with ImGui and collects what the user asked for.
 * meeting_room_ui opens one window over the whole viewport, fills it with the top bar, the
 * optional side panel and the stage, then lays notices and dialogs over it as windows of their
 * own. draw_stage shares the stage out between screens and people and gives one focused screen to
 * zoom_view, which handles wheel, drag and the zoom bar. Wishes that concern the meeting are
 * appended to RoomActions, while changes to the view alone go straight into RoomUiState. Many of
 * those are made after the part they affect was drawn, so they show in the next frame.
 */
#include "meetfenster/room_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "meetfenster/meet_text.h"

namespace wl {

namespace {

// NoBringToFrontOnFocus keeps the room at the back: a click on the stage must not lift it over the
// notices and dialogs.
constexpr ImGuiWindowFlags kPlain = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

ImVec2 vec(float x, float y) { return ImVec2(x, y); }

// Paints the current window or child edge to edge. It has to come before the content, because a
// draw list paints in the order of its calls.
void fill_window(Rgba colour) {
  ImVec2 a = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
  ImGui::GetWindowDrawList()->AddRectFilled(a, vec(a.x + s.x, a.y + s.y), meet_colour(colour));
}

// A floating box at the top centre of the viewport; returns false when it is not drawn.
bool begin_notice(const MeetPalette& p, const char* id, float top) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of 0.5 puts the middle of the box, not its left edge, on the centre line, so it
  // stays centred as its text grows. In a viewport 1280 wide starting at 0, the middle lies at
  // 640.
  ImGui::SetNextWindowPos(vec(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + top), ImGuiCond_Always,
                          vec(0.5f, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, meet_colour(p.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, meet_colour(p.accent));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, vec(12, 8));
  // Without NoBringToFrontOnFocus, so the notice stays above the room.
  bool shown = ImGui::Begin(id, nullptr, (kPlain & ~ImGuiWindowFlags_NoBringToFrontOnFocus) | ImGuiWindowFlags_AlwaysAutoResize);
  // Begin has already taken up these values, so they can be removed here and do not leak into the
  // content. The caller must call ImGui::End whatever the return value is.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  return shown;
}

// Called only while someone is waiting. A single person is named; three people give "3 warten vor
// der Tür".
void waiting_notice(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions) {
  if (begin_notice(p, "##wartet", 56)) {
    std::string title = view.waiting.size() == 1 ? view.waiting[0].name + " wartet vor der Tür"
                                                 : std::to_string(view.waiting.size()) + " warten vor der Tür";
    meet_icon("user", p.accent);
    ImGui::SameLine();
    meet_text(title, 12.5f, p.text);
    ImGui::SameLine();
    if (meet_button(p, "Alle einlassen", true).clicked) actions.push_back(act::AdmitAll{});
    ImGui::SameLine();
    if (meet_button(p, "Ansehen", false).clicked) {
      // The panel's place in this frame has been passed already, so it opens on the people tab
      // with the next one.
      ui.side_open = true;
      ui.side_tab = 1;
    }
  }
  ImGui::End();
}

void control_notices(const MeetPalette& p, const RoomView& view, RoomActions& actions) {
  // The waiting notice sits at 56, so the requests start lower while it is shown.
  float top = view.waiting.empty() ? 56 : 100;
  for (std::size_t i = 0; i < view.control_requests.size(); ++i) {
    const PeerName& request = view.control_requests[i];
    // The window is named after the position in the list, so when a request goes away the later
    // ones move up into the windows before them.
    std::string id = "##steuern" + std::to_string(i);
    if (begin_notice(p, id.c_str(), top)) {
      ImGui::PushID(static_cast<int>(i));
      meet_icon("gamepad", p.accent);
      ImGui::SameLine();
      meet_text(request.name + " möchte deinen Bildschirm steuern", 12.5f, p.text);
      ImGui::SameLine();
      if (meet_button(p, "Erlauben", true).clicked) actions.push_back(act::AnswerControl{request.peer, true});
      ImGui::SameLine();
      if (meet_button(p, "Ablehnen", false).clicked) actions.push_back(act::AnswerControl{request.peer, false});
      ImGui::PopID();
    }
    // The height can be read only before End, while the notice is still the current window. Two
    // notices 40 high land at 56 and 102.
    top += ImGui::GetWindowHeight() + 6;
    ImGui::End();
  }
}

template <typename Body>
void floating_window(const MeetPalette& p, const char* title, float width, bool& open, Body body) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Placed only on appearing, so the user can drag the window afterwards without it jumping back.
  ImGui::SetNextWindowPos(vec(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2 - 20),
                          ImGuiCond_Appearing, vec(0.5f, 0.5f));
  // The height follows the content every frame (lists and sections come and go); the width stays.
  ImGui::SetNextWindowSize(vec(width, 0), ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, meet_colour(p.panel));
  ImGui::PushStyleColor(ImGuiCol_Border, meet_colour(p.border));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, vec(12, 12));
  // ImGui clears this when the title bar's close button is pressed. The body may clear open as
  // well, so open is only ever set to false below and never written back to true.
  bool keep = true;
  if (ImGui::Begin(title, &keep, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) body();
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  if (!keep) open = false;
}

void info_tab(const MeetPalette& p, const RoomView& view) {
  add_space(9);
  for (const std::string& line : view.info_lines) {
    ImGui::Indent(10);
    meet_text(line, 11.5f, p.muted, false, ImGui::GetContentRegionAvail().x);
    ImGui::Unindent(10);
    add_space(2);
  }
  add_space(10);
}

// A scrolling child that can follow its own end. Width and height are at least 64, because ImGui
// reads zero or negative sizes as "use the space left".
void scroll_area(const char* id, float height, bool stick_to_bottom, const std::function<void()>& body) {
  ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::BeginChild(id, vec(std::max(avail.x, 64.0f), std::max(height, 64.0f)), false);
  // Measured before the body adds its lines, while the maximum still describes the previous frame.
  // Someone at the end is carried along when a line arrives; someone who scrolled up to read stays
  // put. The 1 point of slack absorbs fractions.
  const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
  body();
  if (stick_to_bottom && at_bottom) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

void line_across(const MeetPalette& p) {
  // Takes the height from the cursor but the sides from the window, so the line ignores padding
  // and indent.
  ImVec2 a = ImGui::GetCursorScreenPos();
  float w = ImGui::GetWindowWidth();
  ImGui::GetWindowDrawList()->AddLine(vec(ImGui::GetWindowPos().x, a.y), vec(ImGui::GetWindowPos().x + w, a.y),
                                      meet_colour(p.border), 1);
  // Drawing into the list does not move the cursor; this empty item makes room for the line.
  ImGui::Dummy(vec(1, 1));
}

void side_panel(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions) {
  fill_window(p.panel);
  // Gets both fields by reference, so a tab chosen here is already the one drawn by the switch
  // below.
  draw_side_tabs(p, ui.side_open, ui.side_tab);
  line_across(p);
  add_space(1);
  switch (ui.side_tab) {
    case 0:
      // Keeps 52 points for the line, the gap and the input under the list: with 500 left, the
      // list gets 448.
      scroll_area("##chat", ImGui::GetContentRegionAvail().y - 52, true, [&] { draw_chat_list(p, view); });
      line_across(p);
      add_space(7);
      draw_chat_input(p, ui.chat_text, ui.typing_sent, actions);
      break;
    case 1:
      scroll_area("##leute", ImGui::GetContentRegionAvail().y, false, [&] { people_tab(p, view, actions); });
      break;
    // Catches 2 and any other value, so an unexpected tab number shows the info lines instead of
    // an empty panel.
    default:
      scroll_area("##info", ImGui::GetContentRegionAvail().y, true, [&] { info_tab(p, view); });
      break;
  }
}

}  // namespace

// Must run between ImGui's NewFrame and Render. The returned list follows the order in which the
// parts were drawn and is empty in a frame without a request.
RoomActions meeting_room_ui(const RoomView& view, RoomUiState& ui, const RoomPictures& pictures) {
  const MeetPalette p = current_meet_palette();
  RoomActions actions;
  // The cursor wish is per frame: it is cleared here and set again by zoom_view while the pointer
  // is over a zoomed screen.
  reset_meet_cursor();
  ui.zoom = clamp_zoom(ui.zoom);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float W = viewport->Size.x, H = viewport->Size.y;
  const float side_w = ui.side_open ? side_panel_width(W) : 0;

  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // Zero padding lets the parts touch the viewport's edges. Both values stay in force until after
  // End, so the side panel inherits them too.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, vec(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##raum", nullptr, kPlain | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  fill_window(p.bg);

  ImGui::SetCursorScreenPos(viewport->Pos);
  // Only the top bar gets inner spacing. A child without a border ignores the padding unless
  // AlwaysUseWindowPadding is given, so the flag and this value belong together.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, vec(12, 8));
  ImGui::BeginChild("##oben", vec(W, kRoomTopBarHeight), false, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  fill_window(p.panel);
  draw_room_top_bar(p, view, ui, actions);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::GetWindowDrawList()->AddLine(vec(viewport->Pos.x, viewport->Pos.y + kRoomTopBarHeight),
                                      vec(viewport->Pos.x + W, viewport->Pos.y + kRoomTopBarHeight), meet_colour(p.border));

  if (ui.side_open) {
    ImGui::SetCursorScreenPos(vec(viewport->Pos.x + W - side_w, viewport->Pos.y + kRoomTopBarHeight + 1));
    ImGui::BeginChild("##seite", vec(side_w, H - kRoomTopBarHeight - 1), false, ImGuiWindowFlags_NoScrollbar);
    side_panel(p, view, ui, actions);
    ImGui::EndChild();
    ImGui::GetWindowDrawList()->AddLine(vec(viewport->Pos.x + W - side_w, viewport->Pos.y + kRoomTopBarHeight),
                                        vec(viewport->Pos.x + W - side_w, viewport->Pos.y + H), meet_colour(p.border));
  }

  // Starts one point below the bar for the dividing line and, with the panel open, ends one point
  // before it for the other line. At 1280 by 720 with a panel 300 wide, the stage runs from 0, 47
  // to 979, 720.
  const MeetRect stage{viewport->Pos.x, viewport->Pos.y + kRoomTopBarHeight + 1, viewport->Pos.x + W - side_w - (ui.side_open ? 1.0f : 0.0f),
                       viewport->Pos.y + H};
  draw_stage(p, stage, view, ui, pictures);
  ImGui::End();
  ImGui::PopStyleVar(2);

  // The overlays come after the room's End because each is a window of its own, not a part of the
  // room window.
  if (!view.waiting.empty()) waiting_notice(p, view, ui, actions);
  if (!view.control_requests.empty()) control_notices(p, view, actions);
  // The flag goes in twice: the window clears it from its close button, and the content can clear
  // it itself.
  if (ui.settings_open)
    floating_window(p, "Einstellungen", kSettingsWindowWidth, ui.settings_open,
                    [&] { device_settings(p, view, actions, ui.settings_open); });
  if (ui.picker_open)
    floating_window(p, "Was möchtest du teilen?", kSharePickerWidth, ui.picker_open,
                    [&] { share_picker(p, view, actions, ui.picker_open); });
  return actions;
}

void draw_stage(const MeetPalette& p, const MeetRect& rect, const RoomView& view, RoomUiState& ui,
                const RoomPictures& pictures) {
  // Too small to lay anything out. This leaves before the clip rectangle is pushed, so there is
  // nothing to pop.
  if (rect.width() < 40 || rect.height() < 40) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Each way out from here on must pop this rectangle, or later drawing in the window stays cut to
  // the stage.
  list->PushClipRect(vec(rect.x0, rect.y0), vec(rect.x1, rect.y1), true);
  std::vector<StageTile> screens, people;
  for (const PeerName& screen : view.screens) screens.push_back(screen_tile(screen, view.people));
  for (const RoomPerson& person : view.people) people.push_back(person_tile(person));

  if (screens.empty()) {
    ui.screen_big = false;
    if (people.empty()) {
      paint_text_centred(list, rect, 14, p.muted, "Noch niemand im Raum.");
    } else {
      // The loop relies on gallery_grid giving at least one rectangle per person.
      std::vector<MeetRect> grid = gallery_grid(rect, people.size());
      for (std::size_t i = 0; i < people.size(); ++i)
        draw_meet_tile(p, grid[i], people[i], tile_picture(people[i], pictures), std::nullopt);
    }
    list->PopClipRect();
    return;
  }

  // Picks the first screen shared by someone else. With own, Anna, Ben it is index 1; if the
  // user's own are the only ones, it stays 0.
  std::size_t focused = 0;
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (!screens[i].own) {
      focused = i;
      break;
    }
  if (ui.screen_big) {
    const MeetPicture* picture = tile_picture(screens[focused], pictures);
    MeetRect area = rect.shrunk(6);
    // zoom_view turns the mouse into a fraction of the rectangle it is given, so that rectangle
    // must match the picture without empty borders, or the zoom would centre beside the pointer.
    if (picture) area = fit_contain(area, picture->width, picture->height);
    zoom_view(p, area, screens[focused], picture, view, ui);
    list->PopClipRect();
    return;
  }
  const ScreenStage split = screen_stage(rect, !people.empty(), ui.camera_layout);
  const std::vector<std::optional<MeetRect>> slots = screen_slots(split.screens, screens.size());
  for (std::size_t i = 0; i < screens.size(); ++i) {
    // A screen without a slot is skipped in this layout but keeps its index, so focused and slots
    // still line up.
    if (!slots[i]) continue;
    const MeetPicture* picture = tile_picture(screens[i], pictures);
    MeetRect area = picture ? fit_contain(*slots[i], picture->width, picture->height) : *slots[i];
    // Only the focused screen can be zoomed, as there is a single zoom state for the room.
    if (i == focused) zoom_view(p, area, screens[i], picture, view, ui);
    else draw_meet_tile(p, area, screens[i], picture, std::nullopt);
  }
  if (split.strip) {
    const MeetRect content = rect.shrunk(10);
    std::vector<MeetRect> tiles = split.strip_below ? strip_tiles_below(*split.strip, content, people.size())
                                                    : strip_tiles_right(*split.strip, content, people.size());
    // Runs over the tiles, not the people: if the strip holds fewer tiles, the people at the end
    // of the list are left out.
    for (std::size_t i = 0; i < tiles.size(); ++i)
      draw_meet_tile(p, tiles[i], people[i], tile_picture(people[i], pictures), std::nullopt);
  }
  list->PopClipRect();
}

namespace {

// One button of the zoom bar. The response stays empty until zoom_view registers the hit area, and
// is then used for painting and for the click.
struct Pill {
  std::string label;
  float width;
  const char* hover;
  MeetResponse response;
};

std::string anchor_label(const RoomView& view, std::uint8_t anchor) {
  if (anchor == 1) return view.sharer_pointer_known ? "Maus des Teilers" : "Maus des Teilers (kommt nicht an)";
  return anchor == 2 ? "fest" : "eigene Maus";
}

// Counts characters in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx. "für" has
// 4 bytes and counts as 3, so an umlaut does not widen a pill.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The order is fixed, because zoom_view finds the pills by index: 0 minus, 1 percentage, 2 plus, 3
// anchor and, only above zoom 1, 4 sharpness and 5 whole picture.
std::vector<Pill> zoom_pills(const RoomView& view, const RoomUiState& ui) {
  std::vector<Pill> pills;
  pills.push_back({"\u2212", 26, "Kleiner (Mausrad geht auch)", {}});
  pills.push_back({std::to_string(int(std::lround(100 * ui.zoom))) + " %", 50, "Vergroesserung", {}});
  pills.push_back({"+", 26, "Groesser (Mausrad geht auch)", {}});
  std::string anchor = anchor_label(view, ui.anchor);
  // The width is estimated from the text, not measured: "eigene Maus" has 11 characters, so 6.4 *
  // 11 + 14 = 84.4.
  pills.push_back({anchor, 6.4f * float(char_count(anchor)) + 14, "Woran haengt der Ausschnitt? Klicken zum Umschalten.", {}});
  if (ui.zoom > 1) {
    std::string sharp;
    const char* hover;
    // The first case that fits wins: the sender cannot do it, the user has not asked, the section
    // is arriving, or it is still on its way. An active region 0.95 or more of the full width
    // still counts as on its way, because it is practically the whole screen.
    if (!view.region_capable) {
      sharp = "unscharf";
      hover = "Der Sender ist ein aelterer Stand und kann keinen Ausschnitt liefern - vergroessert wird nur gerechnet.";
    } else if (!ui.sharp_requested) {
      sharp = "nur vergroessert";
      hover = "Klicken: den Sender bitten, diesen Ausschnitt scharf zu schicken";
    } else if (view.region_active && view.region_size[0] < 0.95f) {
      sharp = "scharf";
      hover = "Der Sender schickt genau diesen Ausschnitt - echte Bildpunkte. Klicken zum Abschalten.";
    } else {
      sharp = "scharf (kommt)";
      hover = "Angefragt - der Sender stellt gerade um";
    }
    pills.push_back({sharp, 6.4f * float(char_count(sharp)) + 14, hover, {}});
    pills.push_back({"ganz", 50, "Zurueck auf das ganze Bild", {}});
  }
  return pills;
}

}  // namespace

void zoom_view(const MeetPalette& p, const MeetRect& rect, const StageTile& tile, const MeetPicture* picture,
               const RoomView& view, RoomUiState& ui) {
  ImGuiIO& io = ImGui::GetIO();
  ui.zoom = clamp_zoom(ui.zoom);
  // The hover test keeps the wheel from zooming when a notice or dialog lies over the screen at
  // that spot.
  const bool inside = rect.contains(io.MousePos.x, io.MousePos.y) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  const float scroll = io.MouseWheel * kPointsPerWheelNotch;
  // The wheel is applied first, so the section, the percentage and the number of pills below all
  // use the new zoom.
  if (inside && std::fabs(scroll) > 0.5f) ui.zoom = zoom_after_wheel(ui.zoom, scroll);

  // Where the received picture lies within the whole shared screen. Without an active region it is
  // the whole, from 0 to 1.
  const std::array<float, 2> origin = view.region_active ? view.region_origin : std::array<float, 2>{0, 0};
  const std::array<float, 2> size = view.region_active ? view.region_size : std::array<float, 2>{1, 1};
  // With anchor 2, with an unknown sharer's pointer or with the mouse outside, no branch applies
  // and the centre stays where it was.
  if (ui.zoom > 1) {
    if (ui.anchor == 1 && view.sharer_pointer_known) {
      ui.zoom_center = {std::clamp(view.sharer_pointer[0], 0.0f, 1.0f), std::clamp(view.sharer_pointer[1], 0.0f, 1.0f)};
    } else if (ui.anchor == 0 && inside) {
      float px = std::clamp((io.MousePos.x - rect.x0) / std::max(rect.width(), 1.0f), 0.0f, 1.0f);
      float py = std::clamp((io.MousePos.y - rect.y0) / std::max(rect.height(), 1.0f), 0.0f, 1.0f);
      // Converts from a fraction of the received picture to one of the whole screen. With origin
      // 0.25 and size 0.5, a mouse at 0.5 gives 0.5 * 0.5 + 0.25 = 0.5.
      ui.zoom_center = {px * size[0] + origin[0], py * size[1] + origin[1]};
    }
  }
  const std::array<float, 4> section = zoom_section(ui.zoom_center, ui.zoom);
  for (int i = 0; i < 4; ++i) ui.zoom_region[i] = section[i];
  std::optional<PictureUv> uv;
  // The section is in terms of the whole screen, but the texture may hold only a region, so it is
  // converted. Left empty at zoom 1 without a region.
  if (view.region_active || ui.zoom > 1) uv = section_in_picture(section, origin, size);

  // The bar's buttons claim the pointer before the tile below them does.
  const bool bar = rect.width() >= 260 && rect.height() >= 120;
  std::vector<Pill> pills;
  MeetRect bar_rect;
  if (bar) {
    pills = zoom_pills(view, ui);
    // 144 covers the three fixed pills (102), the anchor pill's margin (14), the gap of 6 and the
    // edges. 172 covers the two extra pills, at most 116.4 + 50. With "eigene Maus" that makes
    // 214.4, or 386.4 when zoomed, cut to the tile's width less 20.
    const float bar_w = std::min(6.4f * float(char_count(pills[3].label)) + 144 + (ui.zoom > 1 ? 172.0f : 0.0f),
                                 rect.width() - 20);
    bar_rect = {rect.x1 - 10 - bar_w, rect.y0 + 10, rect.x1 - 10, rect.y0 + 38};
    float x = bar_rect.x0 + 5;
    ImGui::PushID("zoombar");
    for (std::size_t i = 0; i < pills.size(); ++i) {
      // Sets the anchor pill a little apart from the three zoom pills.
      if (i == 3) x += 6;
      ImGui::SetCursorScreenPos(vec(x, bar_rect.y0 + 3));
      pills[i].response = meet_hit_area(pills[i].label, pills[i].width, 22);
      x += pills[i].width;
    }
    ImGui::PopID();
  }

  // Comes after the bar's hit areas but before the bar is painted, so the buttons get the pointer
  // first and still appear on top of the picture.
  MeetResponse r = draw_meet_tile(p, rect, tile, picture, uv);
  if (ui.zoom > 1 && r.dragging) {
    // Fixes the anchor, because otherwise the next frame would pull the centre back to the mouse
    // or the sharer's pointer and undo the drag. The new centre shows from the next frame on.
    ui.anchor = 2;
    ui.zoom_center = centre_after_drag(ui.zoom_center, ui.zoom, r.drag_dx, r.drag_dy, rect.width(), rect.height());
  }
  if (r.double_clicked) {
    // A double click resets zoom, anchor and centre together, the same as the "ganz" pill.
    ui.zoom = 1;
    ui.anchor = 0;
    ui.zoom_center = {0.5f, 0.5f};
  }
  if (ui.zoom > 1 && (r.hovered || r.held)) request_meet_cursor(r.held ? gui::Cursor::GrabClosed : gui::Cursor::GrabOpen);

  // Without a bar the list of pills is empty, so none of the indexing below may be reached.
  if (!bar) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  Rgba back = p.dark ? Rgba{0, 0, 0, 185} : Rgba{215, 215, 215, 215};
  list->AddRectFilled(vec(bar_rect.x0, bar_rect.y0), vec(bar_rect.x1, bar_rect.y1), meet_colour(back), 9);
  list->AddRect(vec(bar_rect.x0, bar_rect.y0), vec(bar_rect.x1, bar_rect.y1), meet_colour(p.border), 9, 0, 1);
  // Cuts off pills that do not fit when the bar was limited to the tile's width.
  list->PushClipRect(vec(bar_rect.x0, bar_rect.y0), vec(bar_rect.x1, bar_rect.y1), true);
  for (const Pill& pill : pills) {
    if (pill.response.hovered) {
      list->AddRectFilled(vec(pill.response.rect.x0, pill.response.rect.y0),
                          vec(pill.response.rect.x1, pill.response.rect.y1), meet_colour(p.surface), 7);
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      meet_tooltip(pill.hover);
    }
    paint_text_centred(list, pill.response.rect, 12, p.text, pill.label);
  }
  list->PopClipRect();
  // Clicks take effect after the tile, in bar order.
  if (pills[0].response.clicked) ui.zoom = zoom_after_minus(ui.zoom);
  if (pills[2].response.clicked) ui.zoom = zoom_after_plus(ui.zoom);
  // Steps 0, 1, 2 and back to 0: own mouse, sharer's pointer, fixed.
  if (pills[3].response.clicked) ui.anchor = static_cast<std::uint8_t>((ui.anchor + 1) % 3);
  // Asks the list and not the zoom, which a double click or the pills above may just have changed;
  // pills 4 and 5 exist only if the frame began its bar zoomed in.
  if (pills.size() > 4) {
    // If the sender cannot deliver a section, the pill is only a notice and a click leaves the
    // setting alone.
    if (pills[4].response.clicked && view.region_capable) ui.sharp_requested = !ui.sharp_requested;
    if (pills[5].response.clicked) {
      ui.zoom = 1;
      ui.anchor = 0;
      ui.zoom_center = {0.5f, 0.5f};
    }
  }
}

}  // namespace wl
