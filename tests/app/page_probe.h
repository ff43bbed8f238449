#pragma once
// Headless frames of one page piece with a pointer that clicks named widgets: the pieces report
// their rectangles through the widget observer, and the probe moves, presses and releases the
// pointer over them in the following frames.
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "app/app_test_support.h"
#include "app/widgets.h"

namespace wl::test {

class PageProbe {
 public:
  PageProbe() {
    set_widget_observer([this](std::string_view name, WidgetRect rect) { seen_[std::string(name)] = rect; });
  }
  ~PageProbe() { set_widget_observer(nullptr); }
  PageProbe(const PageProbe&) = delete;
  PageProbe& operator=(const PageProbe&) = delete;

  // One frame: `draw` inside a borderless window that fills the display.
  void frame(const std::function<void()>& draw) {
    seen_.clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
    drive_pointer();
  }

  // Clicks the widget of that name (as laid out in the latest frame) over the next frames.
  void click(const std::string& name) { clicks_.push_back(name); }
  // Runs frames until every queued click is done, and one more that shows its effect.
  void run_clicks(const std::function<void()>& draw, int limit = 40) {
    for (int i = 0; i < limit && (!clicks_.empty() || phase_ != 0); ++i) frame(draw);
    frame(draw);
  }
  void hover(const std::string& name) {
    if (auto r = rect(name)) ImGui::GetIO().MousePos = ImVec2((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
  }

  bool seen(const std::string& name) const { return seen_.count(name) != 0; }
  std::optional<WidgetRect> rect(const std::string& name) const {
    auto found = seen_.find(name);
    if (found == seen_.end()) return std::nullopt;
    return found->second;
  }
  bool failed_click = false;  // a click named a widget that was not laid out

 private:
  void drive_pointer() {
    ImGuiIO& io = ImGui::GetIO();
    if (clicks_.empty()) return;
    switch (phase_) {
      case 0: {
        auto r = rect(clicks_.front());
        if (!r) {
          failed_click = true;
          clicks_.pop_front();
          return;
        }
        io.MousePos = ImVec2((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
        phase_ = 1;
        return;
      }
      case 1:
        io.MouseDown[0] = true;
        phase_ = 2;
        return;
      case 2:
        io.MouseDown[0] = false;
        phase_ = 3;
        return;
      default:
        phase_ = 0;
        clicks_.pop_front();
        return;
    }
  }

  std::map<std::string, WidgetRect> seen_;
  std::deque<std::string> clicks_;
  int phase_ = 0;
};

// Every vertex colour drawn this frame inside the rectangle, across all draw lists.
inline std::vector<ImU32> colours_inside(const WidgetRect& rect) {
  std::vector<ImU32> out;
  ImDrawData* data = ImGui::GetDrawData();
  if (!data) return out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.pos.x >= rect.x0 && v.pos.x <= rect.x1 && v.pos.y >= rect.y0 && v.pos.y <= rect.y1) out.push_back(v.col);
    }
  }
  return out;
}

inline ImU32 packed(Rgba colour) { return ImGui::ColorConvertFloat4ToU32(to_imgui_color(colour)); }

}  // namespace wl::test
