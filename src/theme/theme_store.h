#pragma once
// The one place that replaces the process-wide theme (used by `apply_theme`).
#include "theme/theme.h"

namespace wl {

void store_current_theme(const Theme& theme, const TextSizes& sizes);

}  // namespace wl
