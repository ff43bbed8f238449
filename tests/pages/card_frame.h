#pragma once
// One headless frame of a card inside a window that fills the display, for tests and benchmarks.
#include <imgui.h>

#include <functional>

namespace wl::test {

inline void draw_card_frame(const std::function<void()>& card) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  card();
  ImGui::End();
  ImGui::Render();
}

}  // namespace wl::test
