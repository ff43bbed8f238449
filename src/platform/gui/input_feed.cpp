/*
 * Feeds a window's queued input into ImGui's IO state. The loop in apply decides how far this
 * frame may go, and apply_one writes each accepted event. Only the queue and the IO state carry
 * over between calls; the record of touched buttons and keys starts empty, so a non-empty queue
 * always advances by at least one event.
 */
#include "platform/gui/input_feed.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>
#include <set>

namespace wl::gui {

namespace {

bool is_modifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return true;
    default:
      return false;
  }
}

void apply_one(ImGuiIO& io, const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::KeyDown:
    case InputEvent::Kind::KeyUp:
      // GLFW reports an unknown key as -1, which must not index the array.
      if (e.key >= 0 && e.key < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[e.key] = e.kind == InputEvent::Kind::KeyDown;
      break;
    case InputEvent::Kind::Text: io.AddInputCharacter(e.codepoint); break;
    case InputEvent::Kind::PointerMove: io.MousePos = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y)); break;
    case InputEvent::Kind::ButtonDown:
    case InputEvent::Kind::ButtonUp:
      if (e.button >= 0 && e.button < IM_ARRAYSIZE(io.MouseDown)) io.MouseDown[e.button] = e.kind == InputEvent::Kind::ButtonDown;
      break;
    case InputEvent::Kind::Wheel:
      // Offsets add up: two events of 1 in one frame scroll by 2.
      io.MouseWheelH += static_cast<float>(e.x);
      io.MouseWheel += static_cast<float>(e.y);
      break;
    case InputEvent::Kind::Focus:
      io.AddFocusEvent(e.focused);
      // ImGui reads -FLT_MAX as no pointer, so nothing is hovered until the next move.
      if (!e.focused) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      break;
    default: break;
  }
}

}  // namespace

void InputFeed::apply(ImGuiIO& io) {
  std::set<int> buttons, keys;
  bool other_key_pressed = false;
  while (!queue_.empty()) {
    const InputEvent& e = queue_.front();
    if (e.kind == InputEvent::Kind::ButtonDown || e.kind == InputEvent::Kind::ButtonUp) {
      if (!buttons.insert(e.button).second) break;
    } else if (e.kind == InputEvent::Kind::PointerMove) {
      if (!buttons.empty()) break;
    } else if (e.kind == InputEvent::Kind::KeyDown || e.kind == InputEvent::Kind::KeyUp) {
      // An auto-repeat counts as a second change too.
      if (!keys.insert(e.key).second) break;
      // Matters when the modifier went down in an earlier frame; otherwise the check above already
      // stops.
      if (e.kind == InputEvent::Kind::KeyUp && is_modifier(e.key) && other_key_pressed) break;
      if (e.kind == InputEvent::Kind::KeyDown && !is_modifier(e.key)) other_key_pressed = true;
    }
    // e refers into the queue, so it must be applied before the pop.
    apply_one(io, e);
    queue_.pop_front();
  }
  auto down = [&](int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; };
  io.KeyCtrl = down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  io.KeyShift = down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  io.KeyAlt = down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  io.KeySuper = down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
}

}  // namespace wl::gui
