/*
 * Draws the meeting room's widgets on Dear ImGui: text, buttons, the device picker and the video
 * tiles. Most interactive widgets take their layout space and mouse state from meet_hit_area, then
 * paint themselves into the window's draw list with paint_text, meet_paint_icon and meet_colour.
 * Fonts and icons come from the look given to set_meet_look; until then text uses ImGui's current
 * font and icons are left out. Look, cursor request and recorder are static state shared by all
 * callers. While recording is on, painted texts and hit areas are logged with their rectangles, so
 * they can be looked up by text or id.
 */
#include "meetfenster/meet_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "meetfenster/meet_text.h"

namespace wl {

namespace {

// Created empty on first use; its callbacks are tested before each call because set_meet_look may
// not have run yet.
MeetLook& look() {
  static MeetLook value;
  return value;
}

// Both lists keep growing while recording is on, and turning it off keeps what is there;
// clear_recorded_texts empties them.
struct Recorder {
  bool on = false;
  std::vector<DrawnText> texts;
  std::vector<DrawnText> areas;
};

// Counts down skip on matches alone: in "Du", "Jonas", "Du", asking for "Du" with skip 1 gives the
// third entry. Too large a skip gives nothing.
std::optional<MeetRect> find_in(const std::vector<DrawnText>& list, std::string_view text, std::size_t skip) {
  for (const DrawnText& drawn : list) {
    if (drawn.text != text) continue;
    if (skip == 0) return drawn.rect;
    --skip;
  }
  return std::nullopt;
}
Recorder& recorder() {
  static Recorder value;
  return value;
}

// Clamped before the cast, since converting a float outside the byte range is undefined.
std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

ImVec2 vec(float x, float y) { return ImVec2(x, y); }


}  // namespace

// Copies most colours from the theme and adds warn, danger and tile itself. In the dark theme the
// tile is the background at 62 percent, cut to a whole number: 20 becomes 12.
MeetPalette make_meet_palette(const Theme& t) {
  MeetPalette p;
  if (t.dark) {
    p.warn = {251, 191, 36, 255};
    p.danger = {248, 113, 113, 255};
    auto dim = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::clamp(float(c) * 0.62f, 0.0f, 255.0f)); };
    p.tile = {dim(t.bg.r), dim(t.bg.g), dim(t.bg.b), 255};
  } else {
    p.warn = {180, 83, 9, 255};
    p.danger = {220, 38, 38, 255};
    p.tile = {232, 236, 244, 255};
  }
  p.bg = t.bg, p.panel = t.panel, p.surface = t.surface, p.selected = t.selected, p.input = t.input;
  p.border = t.border, p.accent = t.accent, p.on_accent = t.on_accent, p.accent2 = t.accent2, p.good = t.good;
  p.muted = t.muted, p.text = t.text;
  p.dark = t.dark;
  return p;
}

MeetPalette current_meet_palette() { return make_meet_palette(current_theme()); }

// Scales alpha along with the colour, as fits premultiplied values: white at 0.5 becomes 128 in
// all four parts, which meet_colour turns back into white at alpha 128. Factors above 1 brighten,
// up to 255.
Rgba tint_at(Rgba c, float f) {
  return {clamp_byte(float(c.r) * f), clamp_byte(float(c.g) * f), clamp_byte(float(c.b) * f), clamp_byte(float(c.a) * f)};
}

// Unlike tint_at, the result is fully opaque whatever alpha came in.
Rgba scale_rgb(Rgba c, float f) {
  return {clamp_byte(float(c.r) * f), clamp_byte(float(c.g) * f), clamp_byte(float(c.b) * f), 255};
}

// Turns a premultiplied colour into the straight alpha ImGui expects, rounding to nearest: 90 at
// alpha 180 gives (22950 + 90) / 180 = 128. Alpha 0 returns early because it would divide by zero,
// and the cap at 255 catches parts larger than their alpha.
unsigned meet_colour(Rgba c) {
  if (c.a == 0) return 0;
  auto straight = [&](std::uint8_t v) { return static_cast<unsigned>(std::min(255, (int(v) * 255 + c.a / 2) / c.a)); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

void set_meet_look(MeetLook value) { look() = std::move(value); }

namespace {
std::optional<gui::Cursor>& cursor_wish() {
  static std::optional<gui::Cursor> value;
  return value;
}
}  // namespace

// The last request wins and stays in place until reset_meet_cursor clears it.
void request_meet_cursor(gui::Cursor cursor) { cursor_wish() = cursor; }
std::optional<gui::Cursor> requested_meet_cursor() { return cursor_wish(); }
void reset_meet_cursor() { cursor_wish().reset(); }

// Picks the loaded font whose size is nearest to the one asked for; on a tie the earlier entry
// stays. Bold falls back to the regular list when no bold fonts are loaded, and an empty list
// falls back to ImGui's current font. The text is then drawn at the requested size, scaled from
// that font.
ImFont* meet_font(float size, bool bold) {
  const gui::Fonts* fonts = look().fonts ? look().fonts() : nullptr;
  if (!fonts) return ImGui::GetFont();
  const auto& list = bold && !fonts->meeting_bold.empty() ? fonts->meeting_bold : fonts->meeting;
  ImFont* best = nullptr;
  float distance = 1e9f;
  for (const auto& [points, font] : list) {
    if (std::fabs(points - size) < distance) {
      distance = std::fabs(points - size);
      best = font;
    }
  }
  return best ? best : ImGui::GetFont();
}

void set_text_recording(bool on) { recorder().on = on; }
const std::vector<DrawnText>& recorded_texts() { return recorder().texts; }
void clear_recorded_texts() {
  recorder().texts.clear();
  recorder().areas.clear();
}
const std::vector<DrawnText>& recorded_areas() { return recorder().areas; }

// Returns the whole entry of the first match, including the font size, where find_recorded_text
// gives the rectangle alone.
std::optional<DrawnText> find_recorded_drawing(std::string_view text) {
  for (const DrawnText& drawn : recorder().texts)
    if (drawn.text == text) return drawn;
  return std::nullopt;
}

std::optional<MeetRect> find_recorded_text(std::string_view text, std::size_t skip) {
  return find_in(recorder().texts, text, skip);
}

std::optional<MeetRect> find_recorded_area(std::string_view id, std::size_t skip) {
  return find_in(recorder().areas, id, skip);
}

// Measures the regular face on a single line; bold text needs its own measurement, as in
// paint_text_centred.
float meet_text_width(std::string_view text, float size) {
  return meet_font(size, false)->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// The other text helpers end up here, which makes it the one place where texts are recorded. It
// paints at a given position and takes no layout space; meet_text does that.
void paint_text(ImDrawList* list, float x, float y, float size, Rgba colour, std::string_view text, bool bold,
                float wrap) {
  ImFont* font = meet_font(size, bold);
  list->AddText(font, size, vec(x, y), meet_colour(colour), text.data(), text.data() + text.size(), wrap);
  if (recorder().on) {
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    // Records the native size of the chosen font, not the size drawn, so a lookup shows which font
    // was picked.
    recorder().texts.push_back({std::string(text), {x, y, x + extent.x, y + extent.y}, font->FontSize});
  }
}

void meet_text(std::string_view text, float size, Rgba colour, bool bold, float wrap) {
  ImVec2 extent = meet_font(size, bold)->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
  // Read before Dummy, which moves the cursor past the text.
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(extent);
  paint_text(ImGui::GetWindowDrawList(), pos.x, pos.y, size, colour, text, bold, wrap);
}

void paint_text_centred(ImDrawList* list, const MeetRect& rect, float size, Rgba colour, std::string_view text,
                        bool bold) {
  ImVec2 extent = meet_font(size, bold)->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  paint_text(list, rect.centre_x() - extent.x / 2, rect.centre_y() - extent.y / 2, size, colour, text, bold);
}

void meet_paint_icon(std::string_view name, float x, float y, float size, Rgba tint) {
  if (look().paint_icon) look().paint_icon(name, x, y, size, tint);
}

// Reserves layout space, registers the item and reads the mouse; painting is left to the caller.
// The size is raised to at least 1 x 1, so a collapsed widget still has a valid rectangle.
MeetResponse meet_hit_area(std::string_view id, float width, float height, bool drag) {
  MeetResponse r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImVec2 pos = window->DC.CursorPos;
  ImVec2 size(std::max(width, 1.0f), std::max(height, 1.0f));
  ImRect bb(pos, vec(pos.x + size.x, pos.y + size.y));
  r.rect = {bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y};
  ImGui::ItemSize(size);
  // The id is hashed with the window's ID stack, so equal ids need a PushID around them, as
  // draw_meet_tile does for "tile".
  ImGuiID gid = window->GetID(id.data(), id.data() + id.size());
  // Recorded before ItemAdd, so areas that are scrolled out of view or clipped are listed too.
  if (recorder().on) recorder().areas.push_back({std::string(id), r.rect});
  // A clipped item returns its rectangle with no hover, click or drag; the layout has already
  // advanced through ItemSize.
  if (!ImGui::ItemAdd(bb, gid)) return r;
  ImGuiButtonFlags flags = ImGuiButtonFlags_PressedOnClickRelease;
  r.clicked = ImGui::ButtonBehavior(bb, gid, &r.hovered, &r.held, flags);
  r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  // Reports movement of this frame alone: a button held still gives dragging false, and the caller
  // has to add up the deltas.
  if (drag && r.held) {
    ImVec2 delta = ImGui::GetIO().MouseDelta;
    r.drag_dx = delta.x, r.drag_dy = delta.y;
    r.dragging = delta.x != 0 || delta.y != 0;
  }
  return r;
}

void hand_cursor_on_hover(const MeetResponse& response) {
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void meet_tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  meet_text(text, 12, current_meet_palette().text);
  ImGui::EndTooltip();
}

// A square, so the same call also works as a horizontal gap between items on one line; ImGui's own
// item spacing comes on top.
void add_space(float points) { ImGui::Dummy(vec(points, points)); }

// The label is also the id, so two buttons with the same label need different ID scopes. The width
// is the text plus 12 on each side.
MeetResponse meet_button(const MeetPalette& p, std::string_view label, bool active) {
  const float size = 11.5f;
  const float w = meet_text_width(label, size) + 24, h = 26;
  MeetResponse r = meet_hit_area(label, w, h);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec2 a(r.rect.x0, r.rect.y0), b(r.rect.x1, r.rect.y1);
  Rgba fill = active ? p.accent : p.surface;
  if (r.hovered) fill = scale_rgb(fill, 1.1f);
  list->AddRectFilled(a, b, meet_colour(fill), 9);
  if (!active) list->AddRect(a, b, meet_colour(p.border), 9, 0, 1);
  paint_text_centred(list, r.rect, size, active ? p.on_accent : p.text, label);
  hand_cursor_on_hover(r);
  return r;
}

void meet_icon(std::string_view name, Rgba tint) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(vec(15, 15));
  meet_paint_icon(name, pos.x, pos.y, 15, tint);
}

// An empty icon name leaves out the icon and its gap, so the title starts at the left edge.
void meet_section_header(const MeetPalette& p, std::string_view icon, std::string_view title) {
  if (!icon.empty()) {
    meet_icon(icon, p.muted);
    ImGui::SameLine(0, 2);
  }
  meet_text(title, 11.5f, p.muted);
  add_space(2);
}

// choice counts from 1, and 0 stands for the default device. A choice beyond the list, for
// instance after a device was unplugged, is shown as the default but keeps its value until the
// user picks an entry.
bool meet_device_picker(const MeetPalette& p, std::string_view id, float width, const std::vector<std::string>& names,
                        std::uint64_t& choice) {
  const std::uint64_t before = choice;
  std::string shown = choice >= 1 && choice <= names.size() ? names[choice - 1] : "Standardgerät";
  shown = truncate_chars(shown, 30);
  // Scopes the fixed "##pick" and "##entry" ids, so several pickers can share a window.
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::SetNextItemWidth(std::max(width - 8, 40.0f));
  ImVec2 pos = ImGui::GetCursorScreenPos();
  bool open = ImGui::BeginCombo("##pick", "");  // the closed text is painted below, never parsed
  ImGuiStyle& style = ImGui::GetStyle();
  paint_text(ImGui::GetWindowDrawList(), pos.x + style.FramePadding.x, pos.y + style.FramePadding.y, 12.5f, p.text, shown);
  if (open) {
    // The selectable has a fixed hidden label and gets its identity from k. Two devices with the
    // same name therefore stay distinct, and a "##" inside a name is painted rather than read as
    // an id.
    auto entry = [&](std::size_t k, std::string_view name) {
      ImGui::PushID(static_cast<int>(k));
      ImVec2 at = ImGui::GetCursorScreenPos();
      if (ImGui::Selectable("##entry", choice == k, 0, vec(0, ImGui::GetTextLineHeight()))) choice = k;
      paint_text(ImGui::GetWindowDrawList(), at.x, at.y, 12.5f, p.text, name);
      ImGui::PopID();
    };
    entry(0, "Standardgerät");
    for (std::size_t k = 1; k <= names.size(); ++k) entry(k, names[k - 1]);
    ImGui::EndCombo();
  }
  ImGui::PopID();
  // Picking the entry that was already chosen opens and closes the list but does not count as a
  // change.
  return choice != before;
}

// Primary wins over danger, and danger over hover, so just the plain button changes colour and
// gets an outline. The icon name doubles as the id: two buttons with one icon need different ID
// scopes.
MeetResponse meet_round_button(const MeetPalette& p, std::string_view icon, float d, bool danger, bool primary,
                               std::string_view tooltip) {
  MeetResponse r = meet_hit_area(icon, d, d);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec2 c(r.rect.centre_x(), r.rect.centre_y());
  Rgba fill = p.tile, ink = p.text;
  if (primary) fill = p.accent, ink = p.on_accent;
  else if (danger) fill = p.danger, ink = {43, 5, 5, 255};
  else if (r.hovered) fill = tint_at(p.tile, 1.5f);
  list->AddCircleFilled(c, d / 2, meet_colour(fill), 32);
  if (!primary && !danger) list->AddCircle(c, d / 2 - 0.5f, meet_colour(tint_at(p.border, 2)), 32, 1);
  // The icon takes 46 percent of the diameter, centred: about 20 in a button of 44.
  const float s = d * 0.46f;
  meet_paint_icon(icon, c.x - s / 2, c.y - s / 2, s, ink);
  hand_cursor_on_hover(r);
  if (r.hovered && !tooltip.empty()) meet_tooltip(tooltip);
  return r;
}

// Where the picture lands and which part of it shows, including mirroring and zoom region, is
// settled by place_picture; the white tint leaves its colours unchanged.
void paint_picture(ImDrawList* list, const MeetRect& rect, const MeetPicture& picture, bool mirror, bool contain,
                   const std::optional<PictureUv>& region) {
  PicturePlacement placed = place_picture(rect, picture.width, picture.height, mirror, contain, region);
  list->AddImage(picture.texture, vec(placed.target.x0, placed.target.y0), vec(placed.target.x1, placed.target.y1),
                 vec(placed.uv[0], placed.uv[1]), vec(placed.uv[2], placed.uv[3]), IM_COL32_WHITE);
}

// The order decides: a camera that is off has no picture, a screen tile looks among the screens,
// and the own camera comes before the peers' cameras. Null makes draw_meet_tile paint the
// placeholder. The pointer leads into pictures, so it must not outlive it or a change to the
// entry.
const MeetPicture* tile_picture(const StageTile& tile, const RoomPictures& pictures) {
  if (tile.cam_off) return nullptr;
  auto find = [&](const std::unordered_map<std::uint64_t, MeetPicture>& map) -> const MeetPicture* {
    if (map.empty()) return nullptr;
    auto it = map.find(tile.peer);
    return it == map.end() ? nullptr : &it->second;
  };
  if (tile.screen) return find(pictures.screens);
  if (tile.own) return pictures.own_camera ? &*pictures.own_camera : nullptr;
  return find(pictures.cameras);
}

namespace {

void paint_placeholder(const MeetPalette& p, ImDrawList* list, const MeetRect& rect, const StageTile& tile) {
  const float A = std::min(rect.width(), rect.height()) / 2;
  ImVec2 c(rect.centre_x(), rect.centre_y());
  const unsigned halo = meet_colour(tint_at(p.panel, 0.16f));
  // Six faint discs drawn over one another: the centre is covered by all six and the rim by one,
  // which gives a soft glow without a gradient.
  for (int k = 6; k >= 1; --k) list->AddCircleFilled(c, 1.4f * A * float(k) / 6.0f, halo, 48);
  // The radius follows the tile height within limits: 100 gives 30, while 300 would give 90 and is
  // held at 34.
  const float m = std::clamp(0.3f * rect.height(), 16.0f, 34.0f);
  list->AddCircleFilled(c, m, meet_colour(p.surface), 48);
  list->AddCircle(c, m, meet_colour(p.border), 48, 1);
  paint_text_centred(list, {c.x - m, c.y - m, c.x + m, c.y + m}, std::clamp(0.72f * m, 11.0f, 24.0f), p.text,
                     name_initials(tile.name));
  // Lower tiles have no room for the line below the circle, so they show the initials alone.
  if (tile.cam_off && rect.height() > 120) {
    const char* text = "Kamera aus";
    float w = meet_text_width(text, 12.5f);
    paint_text(list, c.x - w / 2, c.y + m + 16 - 12.5f / 2, 12.5f, p.muted, text);
  }
}

void paint_name_badge(const MeetPalette& p, ImDrawList* list, const MeetRect& rect, const StageTile& tile) {
  std::string label = tile.screen ? tile.name + " · Bildschirm" : tile.name;
  int icons = (tile.mic_off ? 1 : 0) + (tile.hand ? 1 : 0);
  const float label_w = meet_text_width(label, 12);
  // Text plus 18 of padding plus 19 per icon, but no wider than the tile less its margins: a label
  // of 60 with one icon gives 97. The outer max keeps the width from going negative in tiny tiles.
  const float w = std::max(std::min(rect.width() - 16, label_w + 18 + 19.0f * float(icons)), 0.0f);
  const float x0 = rect.x0 + 8, y1 = rect.y1 - 8, y0 = y1 - 24;
  Rgba fill = p.dark ? Rgba{0, 0, 0, 180} : Rgba{210, 210, 210, 210};
  list->AddRectFilled(vec(x0, y0), vec(x0 + w, y1), meet_colour(fill), 9);
  list->AddRect(vec(x0, y0), vec(x0 + w, y1), meet_colour(p.border), 9, 0, 1);
  // Cuts a long name at the badge's edge. Icons sit after the full label, so in a narrow tile they
  // may be cut off as well.
  list->PushClipRect(vec(x0, y0), vec(x0 + w, y1), true);
  paint_text(list, x0 + 9, y0 + 6, 12, p.text, label);
  float ix = x0 + 9 + label_w + 5;
  if (tile.mic_off) meet_paint_icon("mic-off", ix, y0 + 5.5f, 13, p.danger), ix += 19;
  if (tile.hand) meet_paint_icon("hand", ix, y0 + 5.5f, 13, p.warn);
  list->PopClipRect();
}

}  // namespace

// Takes the mouse input first, then paints in layers inside the tile's clip rectangle: background,
// picture or placeholder, name badge, border. The hit area allows dragging and moves the ImGui
// cursor, so callers place each tile by rect.
MeetResponse draw_meet_tile(const MeetPalette& p, const MeetRect& rect, const StageTile& tile,
                            const MeetPicture* picture, const std::optional<PictureUv>& region) {
  // Keeps a person's camera and screen apart: peer 3 gives 6 for the camera and 7 for the screen.
  ImGui::PushID(static_cast<int>(tile.peer * 2 + (tile.screen ? 1 : 0)));
  ImGui::SetCursorScreenPos(vec(rect.x0, rect.y0));
  MeetResponse r = meet_hit_area("tile", rect.width(), rect.height(), true);
  ImGui::PopID();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(vec(rect.x0, rect.y0), vec(rect.x1, rect.y1), true);
  list->AddRectFilled(vec(rect.x0, rect.y0), vec(rect.x1, rect.y1), meet_colour(p.tile), 14);
  if (picture && picture->texture) {
    // A shared screen is shown whole, since cropping would hide content; for people the shapes of
    // tile and picture decide. Just the own camera is mirrored, so text on an own screen stays
    // readable.
    bool contain = tile.screen || person_tile_contains(rect, picture->width, picture->height);
    paint_picture(list, rect, *picture, tile.own && !tile.screen, contain, region);
  } else {
    paint_placeholder(p, list, rect, tile);
  }
  paint_name_badge(p, list, rect, tile);
  // Drawn last so the picture does not cover it. Speaking takes precedence over a raised hand,
  // which still shows as an icon in the badge.
  if (tile.speaking) list->AddRect(vec(rect.x0, rect.y0), vec(rect.x1, rect.y1), meet_colour(p.good), 14, 0, 2);
  else if (tile.hand) list->AddRect(vec(rect.x0, rect.y0), vec(rect.x1, rect.y1), meet_colour(p.warn), 14, 0, 2);
  else list->AddRect(vec(rect.x0, rect.y0), vec(rect.x1, rect.y1), meet_colour(p.border), 14, 0, 1);
  list->PopClipRect();
  return r;
}

StageTile person_tile(const RoomPerson& person) {
  StageTile t;
  t.name = person.me ? "Du" : person.name;
  t.peer = person.peer;
  t.mic_off = person.ton_aus;
  t.hand = person.hand;
  // A muted person never counts as speaking, even if the record still says so.
  t.speaking = person.speaking && !person.ton_aus;
  t.own = person.me;
  t.cam_off = person.bild_aus;
  return t;
}

StageTile screen_tile(const PeerName& screen, const std::vector<RoomPerson>& people) {
  StageTile t;
  t.name = screen.name;
  t.peer = screen.peer;
  t.screen = 1;
  // The screen entry has no mark for the user, so ownership is found through the person with the
  // same peer number.
  for (const RoomPerson& person : people)
    if (person.peer == screen.peer && person.me) t.own = 1;
  return t;
}

}  // namespace wl
