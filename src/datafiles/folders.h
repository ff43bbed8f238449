#pragma once
// Where the program keeps its files: the data folder (nearly everything), the machine folder
// (shared by the service, its agent and every user's window), their marker and flag files, and
// the append-only logs.
#include <filesystem>
#include <optional>
#include <string_view>

namespace wl {

inline constexpr const char* app_name = "Wendloop";
inline constexpr const char* product_word = "tarnovelle";

// <ProgramData>/Wendloop; none when ProgramData is not set (on Linux: /var/lib/Wendloop).
std::optional<std::filesystem::path> machine_folder();
// <APPDATA>/Wendloop; without APPDATA $HOME/.config/tarnovelle; without both ".tarnovelle".
std::filesystem::path user_config_folder();
// TN_CONFIG when set and not blank; else the machine folder when it holds identity.txt; else the
// user folder. Asked again each time: the answer may change while the program runs.
std::filesystem::path config_folder();

// The data folder, created when missing (failures ignored).
std::filesystem::path ensure_config_folder();

// True unless the marker "noupdate" exists in the data folder.
bool updates_enabled();
// True when a marker file (or folder) of that name exists in the data folder.
bool data_marker_exists(std::string_view name);

std::optional<std::filesystem::path> updating_flag_path();
std::optional<std::filesystem::path> gui_restart_flag_path();

// One line to capture.log in the data folder; never creates the folder; never fails.
void append_capture_log(std::string_view message);
// One line "<unix seconds> <message>" to service.log; creates the data folder when needed.
void append_service_log(std::string_view message);
// One line to debug.log in the data folder, like capture.log.
void append_debug_log(std::string_view message);

}  // namespace wl
