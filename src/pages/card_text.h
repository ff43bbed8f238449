#pragma once
// Text of the settings cards at a size in points and a theme colour, optionally wrapped to the width.
#include <string>
#include <string_view>

#include "theme/theme.h"

namespace wl {

// Outside text for one line: control characters become spaces, so a name cannot break the row.
std::string one_line(std::string_view text);
// The width the text takes at that size.
float card_text_width(float size, std::string_view text);

void card_text(float size, Rgba colour, std::string_view text);
void card_text_wrapped(float size, Rgba colour, std::string_view text);

}  // namespace wl
