/*
 * Builds the creators that the window runner calls with its root frame, and runs the picture
 * window. A creator first prepares fonts, window handlers and the meeting look on that frame, and
 * only then constructs the App. run_picture_window picks a creator from the arguments, hands it to
 * the given open_window function and turns the result into an exit code.
 */
#include "app/creators.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/app.h"
#include "app/meet_demo.h"
#include "app/meeting_viewport.h"
#include "datafiles/folders.h"
#include "platform/system/desktop.h"
#include "theme/theme.h"
#include "tray/tray.h"

namespace wl {

namespace {

constexpr int picture_width = 1180;
constexpr int picture_height = 800;

// The meeting screenshot mode needs the room and its password after the option.
constexpr const char* meeting_picture_options[] = {"--meetshot"};

// The painter has to be set before paint_title_bars runs, since that call is meant to colour the
// bars that already exist. Bringing the window to the front also clears its hidden-in-tray mark,
// so the two states stay in step.
void connect_window_layer() {
  set_title_bar_painter([](const TitleBarColors& colors) { gui::set_title_bar_variant(colors.dark); });
  platform::set_window_front_handler([] {
    gui::request_root_to_front();
    tray::set_hidden_in_tray(false);
  });
  paint_title_bars();
}

}  // namespace

gui::AppCreator create_home_app(StartLink trailer, SharedHost shared, bool start_hidden, bool takes_inbox_links) {
  return [trailer = std::move(trailer), shared = std::move(shared), start_hidden,
          takes_inbox_links](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
    install_fonts(root);
    connect_window_layer();
    connect_meet_look(root);
    // The lambda's captures are const, so the shared handle and the start link are copied into the
    // App and the creator keeps its own.
    auto app = std::make_unique<App>(shared, start_hidden, trailer);
    app->takes_inbox_links = takes_inbox_links;
    return std::unique_ptr<gui::App>(std::move(app));
  };
}

gui::AppCreator create_app(PictureOptions options, SharedHost shared) {
  return [options = std::move(options), shared = std::move(shared)](gui::Frame& root)
             -> Result<std::unique_ptr<gui::App>> {
    install_fonts(root);
    connect_window_layer();
    connect_meet_look(root);
    auto app = std::make_unique<App>(shared, false, std::nullopt);
    // The options are applied to the finished record, so they override the defaults its
    // constructor set.
    apply_picture_options(*app, options);
    return std::unique_ptr<gui::App>(std::move(app));
  };
}

gui::WindowOptions picture_window_options(gui::Picture icon) {
  gui::WindowOptions options;
  options.title = app_name;
  options.app_name = app_name;
  options.width = picture_width;
  options.height = picture_height;
  options.visible = true;
  options.icon = std::move(icon);
  return options;
}

int run_picture_window(const std::vector<std::string>& args, SharedHost shared, gui::Picture icon,
                       const OpenNativeWindow& open_window) {
  for (const char* option : meeting_picture_options) {
    // Checked before a window opens: without this stop, an incomplete option would fall through to
    // the demo or the home window below.
    if (std::find(args.begin(), args.end(), option) != args.end() && !meet_shot_meeting(args)) {
      std::printf("%s: Raum und Passwort fehlen\n", option);
      std::fflush(stdout);
      return 1;
    }
  }
  const auto demo = meet_demo_index(args);
  const auto shot_meeting = meet_shot_meeting(args);
  // A meeting screenshot wins over a demo, and the home window is the fallback. Only the chosen
  // branch is evaluated, so moving the shared handle in two of them is no conflict.
  auto creator = shot_meeting ? create_meet_shot_app(picture_options_from(args), shared, *shot_meeting)
                 : demo       ? create_meet_demo_app(picture_options_from(args), std::move(shared), *demo)
                              : create_app(picture_options_from(args), std::move(shared));
  auto result = open_window(picture_window_options(std::move(icon)), gui::Renderer::OpenGl,
                            gui::Acceleration::Preferred, creator);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error_text().c_str());
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace wl
