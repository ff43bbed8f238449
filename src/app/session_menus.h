#pragma once
// What the session and meeting windows take from the home window's widgets: the stall banner, the
// files and keys menus, the partner's picture, the fading notice label and the toolbar row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "app/widgets.h"
#include "theme/theme.h"

namespace wl {

// "No picture" note, exactly 460 points wide in any window; the body in the colour passed.
void stall_banner(Rgba body_colour);

// The files menu content: each entry only ever sets its request to true and closes the menu.
void session_file_menu(bool& send_file, bool& open_folder);

// The partner's picture at exactly that size. Writes both outputs every call: clicked only on a
// primary click on it this frame, and the rectangle it takes.
void session_picture(ImTextureID texture, float width, float height, bool& clicked, std::optional<WidgetRect>& rect);

// The special-key codes of the keys menu, in menu order, with their fixed entry texts.
struct SpecialKey {
  std::uint8_t code;
  std::string_view label;
};
inline constexpr SpecialKey kSpecialKeys[] = {
    {1, "Strg+Alt+Entf"}, {2, "Task-Manager (Strg+Shift+Esc)"}, {3, "Windows-Taste"}, {4, "Alt+Tab"},
    {5, "Sperren (Win+L)"},
};
// The keys menu content: a choice sets the code and closes the menu; no choice leaves it unset.
void special_keys_menu(std::optional<std::uint8_t>& chosen);

// Each premultiplied channel x becomes x * fade + 0.5, clamped to 0..255 and cut.
Rgba faded_colour(Rgba colour, float fade);
// The text at 13 points in the colour at that fade.
void faded_label(std::string_view text, Rgba colour, float fade);

// The toolbar's horizontal row (items centred vertically, at least the 24-point widget height); the
// session window draws its toolbar inside.
void toolbar_row(const std::function<void()>& draw_toolbar);

}  // namespace wl
