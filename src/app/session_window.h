#pragma once
// The session window: the host's picture under the toolbar, the input it forwards, and its viewport.
#include "app/app.h"

namespace wl {

// One frame of the session window's content.
void session_view(App& app, gui::Frame& frame);

// The per-frame step of the home window: while a viewer session is connected, the session viewport
// "Wendloop - Sitzung - 123 456 789" with drops, the view, the close check and an 8 ms repaint.
void session_window_step(App& app, gui::Frame& frame);

// The window title for a partner ID.
std::string session_window_title(std::string_view partner_digits);

}  // namespace wl
