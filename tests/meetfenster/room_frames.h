#pragma once
// Headless room frames: one ImGui context with the program's fonts, synthetic mouse and keys, and the
// texts and click areas each frame painted.
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "meetfenster/meet_widgets.h"
#include "meetfenster/room_records.h"
#include "platform/gui/gui_fonts.h"

namespace wl::test {

class RoomFrames {
 public:
  explicit RoomFrames(float width = 1100, float height = 720) {
    fonts_ = gui::build_fonts(atlas_, gui::FontSizes{}, 1.0f);
    set_meet_look({nullptr, [this] { return &fonts_; }});
    context_ = ImGui::CreateContext(&atlas_);
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeyMap[ImGuiKey_Backspace] = 8;
    set_text_recording(true);
  }
  ~RoomFrames() {
    set_text_recording(false);
    clear_recorded_texts();
    set_meet_look({});
    ImGui::DestroyContext(context_);
  }

  // One frame; the draw function's actions are collected.
  RoomActions frame(const std::function<RoomActions()>& draw) {
    clear_recorded_texts();
    ImGui::NewFrame();
    RoomActions actions = draw();
    ImGui::Render();
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel = 0;
    for (bool& key : io.KeysDown) key = false;
    io.InputQueueCharacters.resize(0);
    return actions;
  }

  void move_to(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
  void press(bool down) { ImGui::GetIO().MouseDown[0] = down; }

  // Moves to the rectangle's centre, presses and releases over frames; returns every action raised.
  RoomActions click(const MeetRect& rect, const std::function<RoomActions()>& draw) {
    RoomActions all;
    auto add = [&](RoomActions more) { all.insert(all.end(), more.begin(), more.end()); };
    move_to(rect.centre_x(), rect.centre_y());
    add(frame(draw));
    press(true);
    add(frame(draw));
    press(false);
    add(frame(draw));
    return all;
  }

  void type(const std::string& text) {
    for (unsigned char c : text) ImGui::GetIO().AddInputCharacter(c);
  }
  void key(int index) { ImGui::GetIO().KeysDown[index] = true; }

 private:
  ImFontAtlas atlas_;
  gui::Fonts fonts_;
  ImGuiContext* context_ = nullptr;
};

inline std::vector<std::string> described(const RoomActions& actions) {
  std::vector<std::string> out;
  for (const RoomAction& action : actions) out.push_back(describe_action(action));
  return out;
}

}  // namespace wl::test
