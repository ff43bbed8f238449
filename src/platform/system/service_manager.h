#pragma once
// The service manager (systemd) and elevation (pkexec), behind calls named after what they do.
// TN_SYSTEMCTL and TN_ELEVATOR replace the real programs; TN_SYSTEM_ROOT moves the unit file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl::platform {

inline constexpr const char* service_unit_name = "wendloop.service";

// <TN_SYSTEM_ROOT>/etc/systemd/system/wendloop.service.
std::filesystem::path service_unit_path();
// The unit for the program file: a notify service run with --service, restarted on failure.
std::string service_unit_text(const std::string& program_path);

// Runs systemctl (or TN_SYSTEMCTL) with the arguments, output dropped; its exit code, none when
// it could not run or ended by a signal.
std::optional<int> run_systemctl(const std::vector<std::string>& arguments);

// The unit's ActiveState as systemctl shows it ("active", "deactivating", "inactive", ...); none
// when systemctl could not run or failed.
std::optional<std::string> service_unit_state();

bool service_unit_installed();
bool service_unit_active();

// True when this process runs with root's rights.
bool is_elevated();
// Starts "pkexec <program> <arguments>" (or TN_ELEVATOR) without waiting for the work: accepted
// once pkexec has started the program, refused when it ends with 126 or 127 first.
Status run_elevated(const std::vector<std::string>& arguments);

}  // namespace wl::platform
