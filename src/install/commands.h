#pragma once
// The console commands --install [--with-service], --uninstall [--all] and --autostart on|off.
// Each returns the process exit code: 0 on success, 1 when the command failed.
#include <optional>
#include <string>

namespace wl::install {

int install_command(bool with_service);
int uninstall_command(bool all);
int autostart_console_command(const std::optional<std::string>& argument);

}  // namespace wl::install
