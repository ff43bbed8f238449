// A window with one room scene for the window tests: `meet_room_harness SCENE [anfragen] [WIDTH HEIGHT]`.
// With TN_RAUM_TAKT=N set it draws N frames as fast as it can, prints "TAKT <ms per frame>" and ends.
// Prints "POS x y" (the inner area on the screen), then every clickable area as "AREA x0 y0 x1 y1 id" and
// "READY"; afterwards each action as "ACTION ..." and each zoom change as "ZOOM zoom anchor cx cy".
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/meet_demo.h"
#include "meetfenster/gallery.h"
#include "meetfenster/room_ui.h"
#include "platform/gui/gui_window.h"

namespace wl {
namespace {

class Harness final : public gui::App {
 public:
  Harness(GalleryScene scene) : scene_(std::move(scene)) { set_text_recording(true); }

  void update(gui::Frame& frame) override {
    if (!pictures_) {
      auto loaded = load_test_pictures();
      pictures_ = loaded ? std::move(*loaded) : RoomPictures{};
    }
    clear_recorded_texts();
    RoomActions actions = meeting_room_ui(scene_.view, scene_.ui, *pictures_);
    if (auto cursor = requested_meet_cursor()) frame.set_cursor(*cursor);
    for (const RoomAction& action : actions) std::printf("ACTION %s\n", describe_action(action).c_str());
    report_zoom();
    if (++frames_ == 6) report_areas(frame);
    std::fflush(stdout);
    if (timed_frames_ > 0) return time_frames(frame);
    frame.request_repaint_after(std::chrono::milliseconds(30));
  }

  int timed_frames_ = 0;

 private:
  void report_areas(gui::Frame& frame) {
    auto pos = frame.screen_position();
    std::printf("POS %d %d\n", pos ? pos->first : 0, pos ? pos->second : 0);
    for (const DrawnText& area : recorded_areas())
      std::printf("AREA %.1f %.1f %.1f %.1f %s\n", area.rect.x0, area.rect.y0, area.rect.x1, area.rect.y1,
                  area.text.c_str());
    std::printf("READY\n");
  }
  void report_zoom() {
    const RoomUiState& ui = scene_.ui;
    if (ui.zoom == zoom_ && ui.anchor == anchor_ && ui.zoom_center == centre_) return;
    zoom_ = ui.zoom, anchor_ = ui.anchor, centre_ = ui.zoom_center;
    std::printf("ZOOM %.4f %d %.4f %.4f\n", zoom_, anchor_, centre_[0], centre_[1]);
  }

  void time_frames(gui::Frame& frame) {
    using Clock = std::chrono::steady_clock;
    if (frames_ == 10) started_ = Clock::now();  // after the textures and the first layouts
    if (frames_ == 10 + timed_frames_) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count() / timed_frames_;
      std::printf("TAKT %.2f\n", ms);
      std::fflush(stdout);
      frame.close();
      return;
    }
    frame.request_repaint_after(std::chrono::milliseconds(0));
  }

  GalleryScene scene_;
  std::optional<RoomPictures> pictures_;
  std::chrono::steady_clock::time_point started_;
  int frames_ = 0;
  float zoom_ = 1;
  int anchor_ = 0;
  std::array<float, 2> centre_{0.5f, 0.5f};
};

}  // namespace
}  // namespace wl

int main(int argc, char** argv) {
  using namespace wl;
  const std::size_t index = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  GalleryScene scene = gallery_scene(index);
  int arg = 2;
  if (argc > arg && std::string(argv[arg]) == "anfragen") {
    scene.view.control_requests = {{7, "Bea Beispiel"}, {8, "Cem"}};
    ++arg;
  }
  gui::WindowOptions options;
  options.title = "Raumprobe";
  options.app_name = "raumprobe";
  options.width = argc > arg + 1 ? std::atoi(argv[arg]) : 1100;
  options.height = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 720;
  auto result = gui::run_native_window(options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
                                       [scene](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
                                         install_fonts(root);
                                         connect_meet_look(root);
                                         auto harness = std::make_unique<Harness>(scene);
                                         if (const char* takt = std::getenv("TN_RAUM_TAKT"))
                                           harness->timed_frames_ = std::max(std::atoi(takt), 0);
                                         return std::unique_ptr<gui::App>(std::move(harness));
                                       });
  if (!result) {
    std::fprintf(stderr, "Fehler: %s\n", result.error_text().c_str());
    return 1;
  }
  return 0;
}
