#pragma once
// The environment Windows always provides, with its Linux equivalents.
#include <filesystem>
#include <optional>
#include <string>

namespace wl::platform {

// ProgramData; without it /var/lib.
std::filesystem::path program_data_folder();
// USERPROFILE, else HOME; none without both.
std::optional<std::filesystem::path> user_profile_folder();
// The machine's own host name (gethostname); none when it cannot be read.
std::optional<std::string> physical_host_name();
// The running program file (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> running_program_path();
// Runs "hostname" and returns its output (untrimmed); none on failure.
std::optional<std::string> hostname_command_output();

}  // namespace wl::platform
