#pragma once
// The per-user start with the desktop session: $XDG_CONFIG_HOME/autostart/Wendloop.desktop with
// Exec="<program>" --tray. The autostart value is that Exec with its escapes undone; no file, no
// Exec or Hidden=true is no value.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace wl::install {

std::filesystem::path autostart_entry_path();
// "\"<running program>\" --tray" ("tarnovelle" when the path is unknown).
std::string autostart_command();
std::optional<std::string> read_autostart();
// The program the autostart entry runs (its first Exec argument); none without a value.
std::optional<std::string> autostart_program();
Status set_autostart(bool on);
bool autostart_points_here();
// Rewrites an autostart value that points elsewhere; never creates a missing one.
Status repair_autostart();

// The line "Autostart jetzt: <value> (zeigt hierher: <bool>)" with the value in debug form.
std::string autostart_state_line();
// The --autostart command: its printed lines and whether it failed.
struct CommandOutcome {
  std::string lines;
  bool failed = false;
};
CommandOutcome autostart_command_run(const std::optional<std::string>& argument);

}  // namespace wl::install
