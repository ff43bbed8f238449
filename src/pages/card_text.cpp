#include "pages/card_text.h"

#include <imgui.h>

namespace wl {
namespace {

// The body font scaled to the size: glyphs are baked at the body size, which the appearance sets.
class SizedText {
 public:
  SizedText(float size, Rgba colour) {
    float body = current_text_sizes().body;
    ImGui::SetWindowFontScale(body > 0.0f ? size / body : 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(colour));
  }
  ~SizedText() {
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
  }
  SizedText(const SizedText&) = delete;
  SizedText& operator=(const SizedText&) = delete;
};

}  // namespace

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
