/*
 * Finds DejaVu Sans faces through fontconfig and bakes them into an ImGui atlas at the asked
 * sizes. build_fonts empties the atlas, adds one face after another through find_font_file, and
 * then forces the atlas to build. Missing faces fall back to the body font, and a missing body
 * font to ImGui's built-in one, so the single fonts are filled in whatever is installed. Pointers
 * from an earlier build die when the atlas is cleared.
 */
#include "platform/gui/gui_fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <cstring>
#include <fstream>

namespace wl::gui {

std::optional<std::string> find_font_file(const std::string& family, bool bold) {
  if (!FcInit()) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<std::string> file;
  FcChar8* matched_family = nullptr;
  FcChar8* path = nullptr;
  // Weights compare by side of the bold threshold: asked for regular, a face of weight 180 passes
  // and one of 200 does not.
  int weight = 0;
  // fontconfig always answers with something; only the asked family in the asked weight counts.
  if (FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
      family == reinterpret_cast<const char*>(matched_family) &&
      FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
      (weight >= FC_WEIGHT_BOLD) == bold &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    // Copied now, because the string belongs to the match and goes with it.
    file = reinterpret_cast<const char*>(path);
  }
  FcPatternDestroy(match);
  if (file && !std::ifstream(*file).good()) file.reset();
  return file;
}

// Inclusive pairs ended by a zero. The array is static because ImGui keeps the pointer, not a
// copy, until the atlas is built.
const unsigned short* font_glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1
      0x0100, 0x017F,  // Latin Extended-A
      0x2000, 0x206F,  // General Punctuation
      0x20AC, 0x20AC,  // Euro sign
      0x2190, 0x21FF,  // Arrows
      0x2212, 0x2212,  // Minus sign
      0x2500, 0x25FF,  // Box drawing, block elements, geometric shapes
      0x2600, 0x26FF,  // Miscellaneous symbols
      0x2700, 0x27BF,  // Dingbats
      0,
  };
  return ranges;
}

Fonts build_fonts(ImFontAtlas& atlas, const FontSizes& sizes, float scale) {
  // Written as a negated range so that NaN, which fails both comparisons, also becomes 1.
  if (!(scale > 0.1f && scale < 10.0f)) scale = 1.0f;
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  Fonts fonts;
  fonts.scale = scale;
  auto add = [&](const char* family, bool bold, float points, const char* name) -> ImFont* {
    auto file = find_font_file(family, bold);
    if (!file || !(points > 1.0f && points < 200.0f)) return nullptr;
    ImFontConfig config;
    config.OversampleH = 1;
    config.OversampleV = 1;
    std::strncpy(config.Name, name, sizeof(config.Name) - 1);
    return atlas.AddFontFromFileTTF(file->c_str(), points * scale, &config, font_glyph_ranges());
  };
  fonts.ui = add("DejaVu Sans", false, sizes.body, "ui");
  if (!fonts.ui) {
    ImFontConfig fallback;
    fallback.SizePixels = 13.0f * scale;
    fonts.ui = atlas.AddFontDefault(&fallback);
  }
  auto or_ui = [&](ImFont* font) { return font ? font : fonts.ui; };
  fonts.ui_bold = or_ui(add("DejaVu Sans", true, sizes.body, "ui_bold"));
  fonts.head = add("DejaVu Sans", true, sizes.heading, "head");
  // A missing heading face becomes body-sized bold, which may itself already be the body font.
  if (!fonts.head) fonts.head = fonts.ui_bold;
  fonts.small = or_ui(add("DejaVu Sans", false, sizes.small, "small"));
  fonts.monospace = or_ui(add("DejaVu Sans Mono", false, sizes.monospace, "monospace"));
  if (sizes.meeting) {
    // One font per whole point size, ten regular and five bold. A missing face leaves the list
    // empty instead of filling it with fallbacks.
    for (int points = 9; points <= 18; ++points)
      if (ImFont* font = add("DejaVu Sans", false, float(points), "meeting")) fonts.meeting.push_back({float(points), font});
    for (int points = 14; points <= 18; ++points)
      if (ImFont* font = add("DejaVu Sans", true, float(points), "meeting_bold"))
        fonts.meeting_bold.push_back({float(points), font});
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // Called for its side effect: asking for the pixels builds the atlas.
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  return fonts;
}

}  // namespace wl::gui
