#pragma once
// Where the installation puts things, and how program paths are compared.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wl::install {

inline constexpr const char* program_file_name = "wendloop";
inline constexpr const char* program_description_suffix = " - Fernwartung ohne Konto";

// ProgramW6432, else ProgramFiles, else <TN_SYSTEM_ROOT>/opt; then "Wendloop".
std::filesystem::path program_folder();
std::filesystem::path installed_exe_path();
// The machine's menu entry: <TN_SYSTEM_ROOT>/usr/local/share/applications/Wendloop.desktop.
std::filesystem::path start_menu_shortcut_path();
// $PUBLIC/Desktop/Wendloop.desktop, else the user's XDG desktop folder (user-dirs.dirs, else
// $HOME/Desktop). Asked in the requesting user's own process when elevated.
std::filesystem::path desktop_shortcut_path();
// The set-aside name: "<name>.old" or "<name>.old<n>".
std::filesystem::path set_aside_path(const std::filesystem::path& program, int number);

// The same file by identity (device and inode) when both exist, else the same absolute path.
// Letter case counts: Linux paths are case-sensitive.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool is_installed_copy();

// The program inside a command line: trimmed; the text between the first pair of double quotes,
// else the first word (Unicode white space ends it). Letter case and '/' are kept.
std::string command_exe_path(std::string_view command_line);

}  // namespace wl::install
