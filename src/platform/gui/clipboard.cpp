/*
 * Puts text on the clipboard through the window whose context is current on this thread.
 */
#include "platform/gui/clipboard.h"

#include <GLFW/glfw3.h>

namespace wl::gui {

bool set_clipboard_text(const std::string& text) {
  GLFWwindow* window = glfwGetCurrentContext();
  if (!window) return false;
  glfwSetClipboardString(window, text.c_str());
  return true;
}

}  // namespace wl::gui
