#pragma once
// The system service: supervises the agent (the program with --tray --agent) in seat0's active
// graphical session, as its user or, on the sign-in screen, as root with the X server's authority.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

// The desktop named in desktop.txt: letters, digits and '-' only, else "Default".
std::string chosen_desktop(const std::optional<std::string>& desktop_txt);
// The -auth file in an X server's command line (NUL-separated); none without one.
std::optional<std::string> x_authority_of(std::string_view cmdline);

// Runs the service until systemd stops it; an error when not started by the service manager.
Status run_service_dispatcher();

// The exit code that makes the service manager start the (swapped) program again at once.
inline constexpr int service_restart_exit_code = 75;
// Ends the supervision (its agent with it) so that the service can end with the restart code.
void request_service_restart();
bool service_restart_requested();

}  // namespace wl
