#pragma once
// Installation and uninstallation: the program file in its machine-wide folder, the menu entry,
// the desktop launcher, the uninstall entry, the URL schemes and (optionally) the service.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl::install {

// The service steps of installing and uninstalling the program (systemctl and the service setup).
struct ServiceControl {
  std::function<bool()> is_running;
  std::function<void()> stop;
  std::function<void()> start;
  std::function<void()> remove;
};
ServiceControl service_control();
// Test hook: replaces the service steps (a default-constructed control restores the real ones).
void set_service_control_for_tests(ServiceControl control);

inline constexpr const char* uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wendloop";
inline constexpr const char* machine_identity_key = "SOFTWARE\\Wendloop";

// A Desktop Entry that starts the target; launchers and menu entries are executable (0755).
Status create_shortcut(const std::filesystem::path& link, const std::filesystem::path& target,
                       const std::string& description);

// The --install sequence; prints "installiert nach <folder>" when it gets that far.
Status install_program(bool with_service);
// The --uninstall sequence: every step runs; the failed ones come back as "<what>: <error>".
std::vector<std::string> uninstall(bool all);

// The data-folder removal of --uninstall --all: a folder of the program's own is removed whole;
// a folder chosen by TN_CONFIG loses only the program's files (and goes when then empty); the root
// folder and home folders are never removed.
Status remove_data_folder(const std::filesystem::path& folder, bool chosen_by_setting);

}  // namespace wl::install
