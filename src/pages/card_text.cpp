#include "pages/card_text.h"

#include <imgui.h>

namespace wl {
namespace {

float font_scale_for(float size);

// The body font scaled to the size: glyphs are baked at the body size, which the appearance sets.
class SizedText {
 public:
  SizedText(float size, Rgba colour) {
    ImGui::SetWindowFontScale(font_scale_for(size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(colour));
  }
  ~SizedText() {
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
  }
  SizedText(const SizedText&) = delete;
  SizedText& operator=(const SizedText&) = delete;
};

float font_scale_for(float size) {
  float body = current_text_sizes().body;
  return body > 0.0f ? size / body : 1.0f;
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

float card_text_width(float size, std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x * font_scale_for(size);
}

void card_text(float size, Rgba colour, std::string_view text) {
  SizedText sized(size, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void card_text_wrapped(float size, Rgba colour, std::string_view text) {
  SizedText sized(size, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

}  // namespace wl
