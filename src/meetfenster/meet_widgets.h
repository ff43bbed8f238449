#pragma once
// The palette and the small widgets every panel of the meeting window draws with. Texts that come from
// other people go only through `meet_text`/`paint_text` (never a format string, never a widget label);
// widget ids come from our own literals or from PushID of a peer number or index.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetfenster/room_records.h"
#include "meetfenster/stage_geometry.h"
#include "platform/gui/gui_window.h"

struct ImFont;
struct ImDrawList;

namespace wl {

MeetPalette make_meet_palette(const Theme& theme);
MeetPalette current_meet_palette();

// All four premultiplied components times f, rounded and clamped (a translucent tint).
Rgba tint_at(Rgba colour, float f);
// The three colour channels times f, alpha kept 255.
Rgba scale_rgb(Rgba colour, float f);
// The toolkit's packed straight-alpha colour of a premultiplied one.
unsigned meet_colour(Rgba premultiplied);

// What the meeting window borrows from the program's GUI layer. Without an icon painter icons only take their
// place (headless frames); without fonts the toolkit's current font is scaled to each size. The fonts are asked
// for every time, as the atlas may be baked again between frames.
struct MeetLook {
  std::function<void(std::string_view name, float x, float y, float size, Rgba tint)> paint_icon;
  std::function<const gui::Fonts*()> fonts;
};
void set_meet_look(MeetLook look);

// Texts painted in this frame with their rectangles, for the window harness and the tests that click by text.
struct DrawnText {
  std::string text;
  MeetRect rect;
  float baked_size = 0;  // the size the drawing font was baked at (texts only)
};
void set_text_recording(bool on);
const std::vector<DrawnText>& recorded_texts();
void clear_recorded_texts();
// The first recorded text equal to `text` (in drawing order, skipping `skip` earlier ones).
// The first recorded text equal to `text`, with its font.
std::optional<DrawnText> find_recorded_drawing(std::string_view text);
std::optional<MeetRect> find_recorded_text(std::string_view text, std::size_t skip = 0);
// The same for the clickable areas, by the id text they were made with (a button's label, a tool button's
// tooltip, "swatch", "tile" ...).
const std::vector<DrawnText>& recorded_areas();
std::optional<MeetRect> find_recorded_area(std::string_view id, std::size_t skip = 0);

// The cursor the room wants this frame beyond the toolkit's own (the grab hands over a magnified picture);
// the driver hands it to its window. Reset by `meeting_room_ui` at the start of each frame.
void request_meet_cursor(gui::Cursor cursor);
std::optional<gui::Cursor> requested_meet_cursor();
void reset_meet_cursor();

struct MeetResponse {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
  bool double_clicked = false;
  bool dragging = false;
  float drag_dx = 0, drag_dy = 0;
  MeetRect rect;
};

// The baked font closest to that size (bold: the bold sizes).
ImFont* meet_font(float size, bool bold);
// Width of a text at that size in points.
float meet_text_width(std::string_view text, float size);
// Paints a text at a screen position, clipped by the current clip rectangle.
void paint_text(ImDrawList* list, float x, float y, float size, Rgba colour, std::string_view text, bool bold = false,
                float wrap = 0);
// A text as a layout item.
void meet_text(std::string_view text, float size, Rgba colour, bool bold = false, float wrap = 0);
// A text centred in a rectangle.
void paint_text_centred(ImDrawList* list, const MeetRect& rect, float size, Rgba colour, std::string_view text,
                        bool bold = false);
void meet_paint_icon(std::string_view name, float x, float y, float size, Rgba tint);

// An item of that size sensing clicks; the id comes from `id` within the current id stack.
MeetResponse meet_hit_area(std::string_view id, float width, float height, bool drag = false);
void hand_cursor_on_hover(const MeetResponse& response);

MeetResponse meet_button(const MeetPalette& p, std::string_view label, bool active);
void meet_icon(std::string_view name, Rgba tint);
void meet_section_header(const MeetPalette& p, std::string_view icon, std::string_view title);
// Returns true when the choice changed.
bool meet_device_picker(const MeetPalette& p, std::string_view id, float width, const std::vector<std::string>& names,
                        std::uint64_t& choice);
MeetResponse meet_round_button(const MeetPalette& p, std::string_view icon, float diameter, bool danger, bool primary,
                               std::string_view tooltip = {});
void meet_tooltip(std::string_view text);
void add_space(float points);

void paint_picture(ImDrawList* list, const MeetRect& rect, const MeetPicture& picture, bool mirror, bool contain,
                   const std::optional<PictureUv>& region);
const MeetPicture* tile_picture(const StageTile& tile, const RoomPictures& pictures);
MeetResponse draw_meet_tile(const MeetPalette& p, const MeetRect& rect, const StageTile& tile,
                            const MeetPicture* picture, const std::optional<PictureUv>& region);

StageTile person_tile(const RoomPerson& person);
StageTile screen_tile(const PeerName& screen, const std::vector<RoomPerson>& people);

}  // namespace wl
