#pragma once
// The system-integration calls the window start makes before the first window opens, in one place.
// Each entry defaults to the neutral answer (nothing to hand over, no setup trailer, the instance
// claimed, the URL handler pointing here, success), so the window opens while a module is missing;
// `default_window_start_steps` fills in the modules that exist. Tests swap entries for recorders.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "shared/host_state.h"

namespace wl {

// The setup code and the name carried in the program file's trailer.
using SetupTrailer = std::pair<std::string, std::string>;

struct WindowStartSteps {
  // The viewer's game-mode keyboard thread (started before the window exists).
  std::function<void(const SharedHost&)> spawn_game_input_thread = [](const SharedHost&) {};
  std::function<bool()> service_is_installed = [] { return false; };
  // Deletes update leftovers and starts the update worker; the flag is "no service installed".
  std::function<void(const SharedHost&, bool)> spawn_leftover_cleanup = [](const SharedHost&, bool) {};
  // True when the text is a control, meeting or setup link of the two schemes.
  std::function<bool(const std::string&)> parse_link = [](const std::string&) { return false; };
  std::function<Result<void>(const std::string&)> hand_over_link = [](const std::string&) { return Result<void>(); };
  std::function<bool()> is_installed_copy = [] { return false; };
  std::function<std::optional<SetupTrailer>()> read_setup_trailer = [] { return std::optional<SetupTrailer>(); };
  // True when this process holds the instance mutex of its role (agent or window).
  std::function<bool(bool agent)> claim_instance_mutex = [](bool) { return true; };
  std::function<bool()> url_handler_points_here = [] { return true; };
  std::function<Result<void>()> ensure_url_schemes = [] { return Result<void>(); };
  std::function<Result<void>()> repair_autostart = [] { return Result<void>(); };
  // Agent only: restart the window after an update, then watch the user's window instance.
  std::function<void()> note_ui_reopened = [] {};
  std::function<void(const SharedHost&)> spawn_gui_instance_watch = [](const SharedHost&) {};
  // Window only: the tray icon thread and the heartbeat file.
  std::function<void(const SharedHost&)> spawn_tray_thread = [](const SharedHost&) {};
  std::function<void()> spawn_gui_heartbeat = [] {};
};

// The steps of this build: the modules that exist, neutral answers for the rest.
WindowStartSteps default_window_start_steps();

}  // namespace wl
