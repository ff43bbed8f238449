#pragma once
// The program's fonts: DejaVu Sans found through fontconfig, baked with FreeType at one scale.
#include <optional>
#include <string>

#include "platform/gui/gui_window.h"

struct ImFontAtlas;

namespace wl::gui {

// The file of the family's regular or bold face, as fontconfig matches it exactly (no substitute).
std::optional<std::string> find_font_file(const std::string& family, bool bold);

// Clears the atlas and fills it for these sizes at this scale (see Fonts). The atlas is built
// (texture data ready).
Fonts build_fonts(ImFontAtlas& atlas, const FontSizes& sizes, float scale);

// The glyph ranges baked: Latin-1, Latin Extended-A, general punctuation and the texts' symbols.
const unsigned short* font_glyph_ranges();

}  // namespace wl::gui
