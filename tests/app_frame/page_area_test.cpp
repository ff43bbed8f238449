// The page column in headless frames: which pages carry the status line.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/home_frame.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

// How many vertices of the page column's window carry the accent colour after one frame.
int accent_vertices_on(Page page, const std::string& status_text) {
  test::TempDir config;
  test::ScopedEnv env;
  env.set("TN_CONFIG", config.path().string());
  int count = -1;
  class Probe : public gui::App {
   public:
    Probe(Page page, std::string status, int& count)
        : app_(std::make_shared<SharedHostState>(), false, std::nullopt), count_(count) {
      app_.page = page;
      app_.status_text = std::move(status);
    }
    void update(gui::Frame& frame) override {
      draw_home_frame(app_, frame);
      ImGuiWindow* window = ImGui::FindWindowByName("##page");
      ImU32 accent = ImGui::ColorConvertFloat4ToU32(to_imgui_color(current_theme().accent));
      count_ = 0;
      for (const auto& vertex : window->DrawList->VtxBuffer) count_ += vertex.col == accent;
    }

   private:
    wl::App app_;
    int& count_;
  };
  auto ran = gui::run_headless({.width = 1100, .height = 720, .frames = 1},
                               [&](gui::Frame&) -> Result<std::unique_ptr<gui::App>> {
                                 return std::unique_ptr<gui::App>(new Probe(page, status_text, count));
                               });
  EXPECT_TRUE(ran) << ran.error_text();
  return count;
}

TEST(PageArea, StatusLineUnderStartMeetingsAndSettings) {
  const std::string status = "Deinstallation laeuft";
  EXPECT_GT(accent_vertices_on(Page::Start, status), 0);
  // The meetings and settings pages draw accent of their own (switches that are on): the line adds to it.
  EXPECT_GT(accent_vertices_on(Page::Meetings, status), accent_vertices_on(Page::Meetings, ""));
  // Uninstall and setting results are shown under the settings pages too.
  EXPECT_GT(accent_vertices_on(Page::Settings, status), accent_vertices_on(Page::Settings, ""));
  EXPECT_EQ(accent_vertices_on(Page::Devices, status), 0);
}

}  // namespace
}  // namespace wl
