#pragma once
// Headless home-window frames with a pointer: where the named widgets were laid out, and clicks on them.
#include <imgui.h>

#include <map>
#include <string>

#include "app/app_test_support.h"
#include "app/widgets.h"

namespace wl::test {

class FrameDriver : public AppFixtureBase {
 public:
  FrameDriver() {
    set_widget_observer([this](std::string_view name, WidgetRect rect) { rects[std::string(name)] = rect; });
  }
  ~FrameDriver() { set_widget_observer(nullptr); }

  void frame(App& app) {
    clock.advance(std::chrono::milliseconds(16));
    imgui.run_frame(app, this->frame_);
  }
  // Moves the pointer onto the widget, presses and releases it over two frames.
  void click(App& app, const std::string& name) {
    auto found = rects.find(name);
    ASSERT_NE(found, rects.end()) << name << " was not laid out";
    ImVec2 centre((found->second.x0 + found->second.x1) / 2, (found->second.y0 + found->second.y1) / 2);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre;
    frame(app);
    io.MouseDown[0] = true;
    frame(app);
    io.MouseDown[0] = false;
    frame(app);
  }
  bool laid_out(const std::string& name) const { return rects.count(name) > 0; }

  std::map<std::string, WidgetRect> rects;

 private:
  FakeFrame& frame_ = AppFixtureBase::frame;
};

}  // namespace wl::test
