#pragma once
// Links that a second start of the program hands over through inbox.txt.
#include <cstddef>
#include <string_view>

#include "app/app.h"

namespace wl {

// A link never needs more; a longer or binary text is junk and dropped.
inline constexpr std::size_t inbox_link_limit = 4096;

// At most 4096 bytes of valid UTF-8 without control characters.
bool inbox_text_acceptable(std::string_view text);

// Up from the tray or from under the program's other windows, focused: for a connection that starts there.
void raise_home_window(gui::Frame& frame);

// Every 0.9 s: takes the inbox link, raises the window and acts on the link's kind.
void take_inbox_link_step(App& app, gui::Frame& frame);

// What a handed-over link does in the window, once it has been raised.
void act_on_link(App& app, const std::string& link_text);

}  // namespace wl
