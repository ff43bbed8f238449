#pragma once
// Text of the settings cards at a size in points and a theme colour, optionally wrapped to the width.
#include <string_view>

#include "theme/theme.h"

namespace wl {

void card_text(float size, Rgba colour, std::string_view text);
void card_text_wrapped(float size, Rgba colour, std::string_view text);

}  // namespace wl
