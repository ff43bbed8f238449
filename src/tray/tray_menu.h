#pragma once
// The tray menu's entries and commands. The desktop calls go through `TrayMenuServices`, so that the
// commands run the same against the real desktop and a test's recorder.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/tray/x_tray.h"
#include "shared/host_state.h"

namespace wl::tray {

enum TrayCommand : int { open_window = 1, copy_id = 2, toggle_autostart = 3, quit = 4 };

struct TrayMenuServices {
  std::function<void()> bring_to_front;
  std::function<Status(const std::string&)> copy_text;
  std::function<std::optional<std::string>()> read_autostart;
  std::function<Status(bool)> set_autostart;
  std::function<void(std::string_view, std::string_view)> balloon;
  std::function<void()> quit;
};

// The desktop's services: the window hook, the X clipboard, the autostart entry, notifications.
TrayMenuServices desktop_menu_services();

// "Wendloop oeffnen", "Meine ID kopieren", "Mit Windows starten" (checked when autostart is on),
// a separator, "Wendloop beenden".
std::vector<platform::TrayMenuEntry> tray_menu_entries(const TrayMenuServices& services);

void run_tray_command(int command, const SharedHostState* shared, const TrayMenuServices& services);

}  // namespace wl::tray
