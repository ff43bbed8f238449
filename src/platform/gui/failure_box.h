#pragma once
// A message box that needs no GL: a plain X window drawn with Xft, closed by Return, Escape, the
// OK button or the window manager. Returns at once when no display can be opened.
#include <string>

namespace wl::gui {

// Shows the box above other windows with the input focus and waits until the user closes it.
// False when no box could be shown.
bool show_failure_box(const std::string& title, const std::string& message);

}  // namespace wl::gui
