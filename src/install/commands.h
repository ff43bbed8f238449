#pragma once
// The console commands --install [--with-service], --uninstall [--all], --autostart on|off,
// --install-service, --uninstall-service and --status.
// Each returns the process exit code: 0 on success, 1 when the command failed.
#include <cstdint>
#include <optional>
#include <string>

namespace wl::install {

int install_command(bool with_service);
int uninstall_command(bool all);
int autostart_console_command(const std::optional<std::string>& argument);
// As root does the work; otherwise asks for it through the elevation prompt with the option text.
int service_setup_command(bool install);
// The five lines of the installation's state.
std::string status_lines(std::uint64_t now_s);
int status_command();

}  // namespace wl::install
