#pragma once
// The flag files in the machine folder through which the window, the service and the agent talk about
// an update. Every access refuses links and folders in a flag's place: root reads and writes them in
// a folder that users may write.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace wl::update {

inline constexpr const char* update_now_flag = "update-now.flag";
inline constexpr const char* updating_flag = "updating.flag";
inline constexpr const char* heartbeat_flag = "gui-laeuft.flag";
inline constexpr const char* reopen_flag = "gui-neustart.flag";
// A heartbeat younger than this (or from the future) means the window is open.
inline constexpr std::int64_t heartbeat_limit_s = 91;

// The flag in the machine folder (<ProgramData>/Wendloop, on Linux without it /var/lib/Wendloop).
std::optional<std::filesystem::path> flag_path(std::string_view name);

// True when the flag is a regular file (a link or a folder in its place does not count).
bool flag_exists(std::string_view name);
// Writes the content in place of the flag (a link there is replaced, never followed).
Status store_flag(std::string_view name, std::string_view content);
// The same with errors ignored.
void write_flag(std::string_view name, std::string_view content);
// Deletes the flag; true when a regular file was there and is gone now.
bool take_flag(std::string_view name);
// Deletes whatever file or link is there (never a folder); errors ignored.
void remove_flag(std::string_view name);

// The heartbeat's text against the current time: open when it reads as an unsigned decimal number
// less than 91 s before now, or after now.
bool heartbeat_says_open(std::string_view text, std::int64_t now_s);
bool window_counts_as_open(std::int64_t now_s);

}  // namespace wl::update
