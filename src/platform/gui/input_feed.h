#pragma once
// The order in which one window's input events reach ImGui, frame by frame.
#include <deque>

#include "platform/gui/gui_window.h"

struct ImGuiIO;

namespace wl::gui {

// Hands ImGui the events of one frame in order, stopping before the second change of the same
// button or key (ImGui 1.86 sees only each frame's end state); the rest waits for the next frame.
// A pointer move after a button change waits too: ImGui judges a press or release where the pointer
// stands at the frame's end, so a quick click followed by a move would land beside its button.
// A modifier's release after another key's press waits as well: ImGui reads the modifiers at the
// frame's end, so a quick Ctrl+A would arrive as a plain A.
class InputFeed {
 public:
  void push(const InputEvent& event) { queue_.push_back(event); }
  bool waiting() const { return !queue_.empty(); }
  // Applies what fits into this frame and sets the modifier flags from the keys held after it.
  void apply(ImGuiIO& io);

 private:
  std::deque<InputEvent> queue_;
};

}  // namespace wl::gui
