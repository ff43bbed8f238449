/*
 * Runs the meeting pages on sample data and connects the meeting views to this program's icons and
 * fonts. The font source is one shared slot: connect_meet_look points it at the root frame, and
 * with_meet_fonts_of swaps it while a window of its own is drawn. The picture shell must be built
 * before the demo app, as that installs the fonts and the look.
 */
#include "app/meet_demo.h"

#include <imgui.h>

#include <chrono>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/icons.h"
#include "app/window_picture.h"
#include "base/text.h"
#include "meetfenster/gallery.h"
#include "meetfenster/room_ui.h"

namespace wl {

namespace {

class MeetDemoApp final : public gui::App {
 public:
  MeetDemoApp(std::unique_ptr<wl::App> shell, std::size_t index)
      : shell_(std::move(shell)), index_(index), scene_(gallery_scene(index)), prejoin_(sample_prejoin_state()) {}

  void update(gui::Frame& frame) override {
    // Loaded on the first frame and kept. A failed load stores empty pictures, so it is not tried
    // again on every frame.
    if (!pictures_) {
      auto loaded = load_test_pictures();
      pictures_ = loaded ? std::move(*loaded) : RoomPictures{};
    }
    if (index_ == meet_demo_prejoin) {
      prejoin_page(prejoin_, pictures_->own_camera ? &*pictures_->own_camera : nullptr);
    } else if (index_ == meet_demo_lobby) {
      lobby_page(scene_.view.title, "", ImGui::GetTime());
      frame.request_repaint_after(std::chrono::milliseconds(20));
    } else {
      meeting_room_ui(scene_.view, scene_.ui, *pictures_);
      if (auto cursor = requested_meet_cursor()) frame.set_cursor(*cursor);
    }
    shot_hook(*shell_, frame);
  }

 private:
  std::unique_ptr<wl::App> shell_;  // carries the picture window's settings
  std::size_t index_;
  GalleryScene scene_;
  PrejoinState prejoin_;
  std::optional<RoomPictures> pictures_;
};

}  // namespace

std::optional<std::size_t> meet_demo_index(const std::vector<std::string>& args) {
  bool present = false;
  for (const std::string& arg : args) present = present || arg == "--meetdemo";
  if (!present) return std::nullopt;
  auto text = argument_after(args, "--meetdemo");
  // `--meetdemo 13` gives 13, the lobby; `--meetdemo abc` gives 0, the first gallery scene.
  auto number = text ? parse_unsigned(*text, 1000) : std::nullopt;
  return number ? static_cast<std::size_t>(*number) : 0;
}

namespace {
gui::Frame*& meet_fonts_frame() {
  static gui::Frame* frame = nullptr;  // the root outlives every frame it draws
  return frame;
}
}  // namespace

void connect_meet_look(gui::Frame& root) {
  meet_fonts_frame() = &root;
  // The font function reads the slot at each call instead of capturing a frame, so a swap takes
  // effect without connecting again.
  set_meet_look({[](std::string_view name, float x, float y, float size, Rgba tint) { paint_icon(name, x, y, size, tint); },
                 [] { return meet_fonts_frame() ? &meet_fonts_frame()->fonts() : nullptr; }});
}

void with_meet_fonts_of(gui::Frame& frame, const std::function<void()>& draw) {
  // Keeping the previous frame makes calls nest: the mini window drawn inside the meeting window
  // hands the slot back to the meeting window's frame.
  gui::Frame* before = std::exchange(meet_fonts_frame(), &frame);
  draw();
  meet_fonts_frame() = before;
}

std::unique_ptr<App> meeting_picture_shell(gui::Frame& root, const PictureOptions& options, const SharedHost& shared) {
  install_fonts(root, true);
  connect_meet_look(root);
  auto shell = std::make_unique<App>(shared, false, std::nullopt);
  apply_picture_options(*shell, options);
  return shell;
}

gui::AppCreator create_meet_demo_app(PictureOptions options, SharedHost shared, std::size_t index) {
  // Captures by value, because the creator runs after this function has returned.
  return [options = std::move(options), shared = std::move(shared), index](gui::Frame& root)
             -> Result<std::unique_ptr<gui::App>> {
    return std::unique_ptr<gui::App>(std::make_unique<MeetDemoApp>(meeting_picture_shell(root, options, shared), index));
  };
}

}  // namespace wl
