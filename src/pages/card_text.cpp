/*
 * Measures and draws text at a given size, undoing colour and wrapping after each drawing.
 */
#include "pages/card_text.h"

#include <imgui.h>

#include "app/widgets.h"

namespace wl {

float card_text_width(float size, std::string_view text) {
  // Must come first, as CalcTextSize measures with the current font size.
  FontSizeScope sized(nullptr, size);
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void card_text_wrapped(float size, Rgba colour, std::string_view text) {
  FontSizeScope sized(nullptr, size);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(colour));
  // Zero wraps at the window's right edge.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace wl
