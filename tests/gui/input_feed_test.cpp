// How one frame's input events reach ImGui: what waits for the next frame so a quick click or
// shortcut is seen as the person made it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "platform/gui/input_feed.h"

namespace wl::gui {
namespace {

InputEvent key(InputEvent::Kind kind, int code) {
  InputEvent e;
  e.kind = kind;
  e.key = code;
  return e;
}
InputEvent down(int code) { return key(InputEvent::Kind::KeyDown, code); }
InputEvent up(int code) { return key(InputEvent::Kind::KeyUp, code); }

class Feed : public ::testing::Test {
 protected:
  void SetUp() override { context_ = ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(context_); }
  ImGuiIO& io() { return ImGui::GetIO(); }
  ImGuiContext* context_ = nullptr;
  InputFeed feed_;
};

// A shortcut faster than a frame (Ctrl seen down, then A pressed, Ctrl released and A released before
// the next frame) is seen with Ctrl held in the frame A goes down, whichever modifier it is.
TEST_F(Feed, AQuickShortcutKeepsItsModifierForTheFrameItsKeyGoesDown) {
  struct Case {
    int modifier;
    bool ImGuiIO::*flag;
  };
  for (Case c : {Case{GLFW_KEY_LEFT_CONTROL, &ImGuiIO::KeyCtrl}, Case{GLFW_KEY_RIGHT_CONTROL, &ImGuiIO::KeyCtrl},
                 Case{GLFW_KEY_LEFT_SHIFT, &ImGuiIO::KeyShift}, Case{GLFW_KEY_LEFT_ALT, &ImGuiIO::KeyAlt}}) {
    SCOPED_TRACE(c.modifier);
    feed_.push(down(c.modifier));
    feed_.apply(io());
    for (const InputEvent& e : {down(GLFW_KEY_A), up(c.modifier), up(GLFW_KEY_A)}) feed_.push(e);
    feed_.apply(io());
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_A]);
    EXPECT_TRUE(io().*c.flag);
    feed_.apply(io());
    EXPECT_FALSE(io().*c.flag);
    EXPECT_FALSE(io().KeysDown[GLFW_KEY_A]);
    EXPECT_FALSE(feed_.waiting());
  }
}

// Held modifiers that go up together with nothing pressed beside them are taken in one frame, and a
// key repeated within a frame still waits for the next.
TEST_F(Feed, ReleasesWithoutAPressTakeOneFrameAndASecondChangeOfAKeyWaits) {
  for (const InputEvent& e : {down(GLFW_KEY_LEFT_SHIFT), down(GLFW_KEY_LEFT_CONTROL)}) feed_.push(e);
  feed_.apply(io());
  EXPECT_TRUE(io().KeyShift && io().KeyCtrl);
  for (const InputEvent& e : {up(GLFW_KEY_LEFT_SHIFT), up(GLFW_KEY_LEFT_CONTROL)}) feed_.push(e);
  feed_.apply(io());
  EXPECT_FALSE(io().KeyShift || io().KeyCtrl);
  EXPECT_FALSE(feed_.waiting());

  for (const InputEvent& e : {down(GLFW_KEY_B), up(GLFW_KEY_B)}) feed_.push(e);
  feed_.apply(io());
  EXPECT_TRUE(io().KeysDown[GLFW_KEY_B]);
  EXPECT_TRUE(feed_.waiting());
  feed_.apply(io());
  EXPECT_FALSE(io().KeysDown[GLFW_KEY_B]);
}

}  // namespace
}  // namespace wl::gui
