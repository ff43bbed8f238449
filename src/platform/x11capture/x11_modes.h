#pragma once
// Display modes through RandR: the outputs that drive a CRTC, their modes, and mode changes. RandR
// changes last until the server ends or they are changed back; nothing is stored permanently.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/x11capture/x11_display.h"

namespace wl {

struct ModeSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ModeSize&) const = default;
};

struct DisplayOutput {
  std::string name;
  std::vector<ModeSize> modes;  // in the output's own order
  ModeSize current;
};

// The outputs with a CRTC, in the order of the screen resources.
Result<std::vector<DisplayOutput>> list_display_outputs(X11Display& display);

// 0 on success; -2 when the output offers no such mode; -1 when the server refuses.
int change_output_mode(X11Display& display, const std::string& output, ModeSize size);

}  // namespace wl
