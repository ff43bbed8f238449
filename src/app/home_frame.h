#pragma once
// The home window's frame: the navigation rail on the left, the header bar, the file-transfer strip
// at the bottom and the page column, over the theme's backdrop.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "theme/theme.h"

struct ImDrawList;

namespace wl {

// Draws the whole frame of one home-window frame: backdrop (the halo when the theme asks for it),
// rail, header, transfer strip (while either transfer list holds rows) and the current page.
void draw_home_frame(App& app, gui::Frame& frame);

// The backdrop of a screen rectangle: `bg`, and with `backdrop_glow` the two halos of 14 circles.
void paint_backdrop(ImDrawList* list, const Theme& theme, float x, float y, float width, float height);

// The page column of a central panel of that width.
struct PageColumn {
  float margin = 0;  // left space: (width - column) / 2, or 0 when that is not positive
  float width = 0;   // at most 1180
};
PageColumn page_column(float available_width);
// The margin as laid out: rounded half away from zero to 1/32 point.
float snapped_margin(float margin);

// The header's status pill: the text key and whether the badge is on.
struct PillState {
  std::string_view key;
  bool on = false;
};
PillState pill_state(std::uint8_t relay_state, bool has_own_id, bool agent_hosts);
// The ID the header shows: the current own ID (remembered in the record), or, while the relay link is
// not registered, the last one known in this run.
std::string header_own_id(App& app);

// The selected rail entry's fill: `accent` with each premultiplied channel times 0.20 (dark) or 0.14
// (light), + 0.5, clamped and truncated.
Rgba rail_selected_fill(const Theme& theme);

// The rail title key of a page ("nav.meet" for the meetings page and any unknown value).
std::string_view page_title_key(Page page);

// A rounded badge with the text: on in `good` tints, off in `surface` and `border`. True when clicked.
bool status_badge(bool on, std::string_view text);

// The logo as the rail shows it: the embedded PNG decoded, or a 1 x 1 #38bdf8 picture when that fails.
gui::Picture logo_picture();
gui::Picture logo_picture_from(std::span<const std::uint8_t> png);

// The current page is drawn by draw_page (freunde/friends_page.h).

}  // namespace wl
