#pragma once
// A window with nothing but GLFW, the stock Dear ImGui backends and a timed wait: what any GLFW + Dear
// ImGui program costs, set beside ours by the benchmarks. On the display that DISPLAY names.
#include <chrono>
#include <functional>
#include <vector>

namespace wl::bench {

struct BareLoopRun {
  double first_frame_seconds = 0;  // from the call to the first frame's swap
  std::vector<double> frame_ms;    // from each frame's start to the next one's
  bool ok = false;
};

// `frames` frames of `draw` (nothing when empty) in a 1100 x 720 window, the next one after `repaint` or
// the next event.
BareLoopRun run_bare_loop(int frames, std::chrono::milliseconds repaint, const std::function<void()>& draw = {});

}  // namespace wl::bench
