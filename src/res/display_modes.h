#pragma once
// Display modes of the host's monitors: listed for the viewer, set on request, and put back when
// the session ends. Monitor indices count the outputs that drive a CRTC, in the server's order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplayMode&) const = default;
};

// At least 800 wide, each size once, most pixels first (stable), at most 24; empty when the
// monitor does not exist.
std::vector<DisplayMode> list_display_modes(std::size_t monitor);
// Saves the monitor's mode the first time this program changes it, then applies the new one.
Status set_display_mode(std::size_t monitor, std::uint32_t width, std::uint32_t height);
// Applies a mode without saving anything. The change is not made permanent.
Status apply_display_mode(std::size_t monitor, std::uint32_t width, std::uint32_t height);
// Puts back and forgets the saved mode of one monitor; does nothing when none is saved.
void restore_display_mode(std::size_t monitor);
// Puts back and forgets every saved mode: what session end calls, so that a monitor changed while
// it was chosen earlier in the session is not left at the viewer's mode.
void restore_all_display_modes();
Result<std::string> display_device_name(std::size_t monitor);

// The listing rules on the modes as the system reports them.
std::vector<DisplayMode> select_display_modes(const std::vector<DisplayMode>& reported);

}  // namespace wl
