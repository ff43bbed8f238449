#pragma once
// The application creators the window runner calls once its root window exists: the home window,
// and the picture window of `--shot` with its start options.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/start_options.h"
#include "base/result.h"
#include "platform/gui/gui_window.h"
#include "shared/host_state.h"

namespace wl {

using StartLink = std::optional<std::pair<std::string, std::string>>;  // setup code, name

gui::AppCreator create_home_app(StartLink trailer, SharedHost shared, bool start_hidden, bool takes_inbox_links = true);
gui::AppCreator create_app(PictureOptions options, SharedHost shared);

// The root window's options for the picture window: 1180 x 800, always visible.
gui::WindowOptions picture_window_options(gui::Picture icon);

using OpenNativeWindow = std::function<Result<void>(const gui::WindowOptions&, gui::Renderer, gui::Acceleration,
                                                    const gui::AppCreator&)>;

// The `--shot` branch of the window start; the exit code when the run ends without the picture hook.
int run_picture_window(const std::vector<std::string>& args, SharedHost shared, gui::Picture icon,
                       const OpenNativeWindow& open_window);

}  // namespace wl
