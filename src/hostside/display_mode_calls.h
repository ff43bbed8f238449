#pragma once
// The display-mode calls a host session makes: a viewer's SetDisplayMode and the put-back at the
// session's end. Until the display-mode module provides them, display_mode_standins.cpp holds
// stand-ins behind the same calls (remove them when the real ones land).
#include <cstdint>

#include "base/result.h"

namespace wl {

// Switches monitor `monitor` to width x height, remembering its previous mode.
Status set_display_mode(std::uint8_t monitor, std::uint32_t width, std::uint32_t height);
// Puts back and forgets a mode saved by set_display_mode for that monitor; errors are ignored.
void restore_display_mode(std::uint8_t monitor);

}  // namespace wl
