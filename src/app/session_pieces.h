#pragma once
// The small contents the session window and the access request draw inside frames of their own: the
// file and special-key menus, an icon button with a hover text, the stall banner and the request's
// content.
#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/host_state.h"
#include "theme/theme.h"

namespace wl {

// An image-only button of the built-in icon with the hover text; true when clicked.
bool toolbar_icon_button(std::string_view icon_name, std::string_view hover_text);

// Inside an open menu: the send and folder entries (each sets its flag and closes the menu) and the
// drop hint.
void session_file_menu(bool& send_files, bool& open_folder);

// Inside an open menu: one entry per special command; a click stores its code and closes the menu.
void special_keys_menu(std::optional<std::uint8_t>& code);

// Heading and body of the banner shown while no picture comes in.
void stall_banner(Rgba body_colour);

// The access request's text, code, countdown and the two answers, stored in `request_answer`.
void request_dialog_content(std::string_view device_name, std::string_view code, int seconds_left,
                            SharedHostState& shared);

}  // namespace wl
