#pragma once
// Wrapped text of the settings cards at a size in points and a theme colour, and the width of a text at
// a size.
#include <string_view>

#include "theme/theme.h"

namespace wl {

void card_text_wrapped(float size, Rgba colour, std::string_view text);
float card_text_width(float size, std::string_view text);

}  // namespace wl
