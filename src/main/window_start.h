#pragma once
// The window path: prepares the process for a window, opens the home window with up to three
// renderers and, when none works, tells the user once and goes on as a host without window.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "main/arguments.h"
#include "main/startup.h"
#include "main/window_start_steps.h"
#include "platform/gui/gui_window.h"

namespace wl {

// The first argument (the program path included) that starts with "wendloop:" or "tarnovelle:" in
// any letter case, unchanged.
std::optional<std::string> find_link_argument(const std::vector<std::string>& arguments);

// TN_RENDERER's value asks for the GLES path ("directx", "dx" or "gles", any letter case, untrimmed).
bool renderer_is_directx(const std::optional<std::string>& value);

// The embedded icon as RGBA; a 1x1 #38bdf8 picture when the bytes do not decode.
gui::Picture load_window_icon();
gui::Picture window_icon_from(std::span<const std::uint8_t> png);

// The explanation for a failure text: the graphics text, or that the system refused the start.
std::string gui_failure_explanation(const std::string& error_text);
// The whole message shown to the user.
std::string gui_failure_message(const std::string& error_text);
// start.log line, the message on the error output, then the box (at once without a display).
void report_gui_failure(const std::string& error_text);

// Opens one native window; tests put a fake in its place.
using OpenWindow = std::function<Result<void>(const gui::WindowOptions&, gui::Renderer, gui::Acceleration,
                                              const gui::AppCreator&)>;

// The whole window path. Returns the exit code when the process ends here; never returns once it
// became a host without window.
int run_window_path(const Arguments& args, StartupState& startup, const WindowStartSteps& steps,
                    const OpenWindow& open_window = gui::run_native_window);

}  // namespace wl
