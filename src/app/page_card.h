#pragma once
// The framed card the devices and settings pages draw their content in.
#include <functional>

#include <imgui.h>

#include "theme/theme.h"

namespace wl {

// A card of the given outer width: fill `panel`, a 1-point `border` stroke, the corner radius and
// inner margins (x at the sides, y above and below); the body lays out inside.
void page_card(const char* id, float width, ImVec2 padding, float rounding, const std::function<void()>& body);

// The settings and device cards' look: margin 10 all round, radius 13, the given outer width.
inline void settings_card(const char* id, float width, const std::function<void()>& body) {
  page_card(id, width, ImVec2(10.0f, 10.0f), 13.0f, body);
}

// The next item on the current line at this screen x (group-safe, unlike a window-relative offset).
void same_line_at(float screen_x);
// The next item on a new line at this screen x.
void next_line_at(float screen_x);
// The screen x where a row ends: the inner right edge of the innermost card being drawn, else the
// window's content edge. The content region of a card's group reaches the window's edge, so items
// aligned to the right of a card line up on this instead.
float row_end_x();

// Each premultiplied channel times the factor, + 0.5, clamped and truncated.
Rgba scaled_color(Rgba color, float factor);

}  // namespace wl
