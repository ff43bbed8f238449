#pragma once
// The system clipboard of the GUI runner's windows (X11 CLIPBOARD selection through GLFW).
#include <string>

namespace wl::gui {

// Window thread only, while a window runs; false when no window is there to own the selection.
bool set_clipboard_text(const std::string& text);

}  // namespace wl::gui
