#pragma once
// The display-mode calls a host session makes: set_display_mode for a viewer's SetDisplayMode and,
// at the session's end, restore_all_display_modes (every monitor the session changed, not only the
// one chosen at that moment).
#include "res/display_modes.h"
