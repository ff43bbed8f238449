#pragma once
// Swapping a program file and what is left of earlier swaps, and restarting the running program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl::update {

// "<target>" with its extension replaced by "old" / "new".
std::filesystem::path set_aside_path_of(const std::filesystem::path& target);
std::filesystem::path incoming_path_of(const std::filesystem::path& target);

// Why a swap failed; `access_denied` when the folder refused us (EACCES, EPERM, EROFS): the caller
// may try again with administrator rights.
struct SwapFailure {
  std::string text;
  bool access_denied = false;
};

// Copies the new file beside the target (keeping the target's mode and owner), keeps the target as
// a hard link under the set-aside name and renames the copy over the target, so a program file is
// there at every moment. The new file is deleted afterwards.
std::optional<SwapFailure> replace_program_file(const std::filesystem::path& incoming,
                                                const std::filesystem::path& target);
// The same with the running program as the target; the running program's path.
Result<std::filesystem::path> replace_running_program(const std::filesystem::path& incoming);

// Deletes "<stem>.new" and "<stem>.old*" beside the program (never the program itself).
void remove_update_leftovers_beside(const std::filesystem::path& program);
void remove_update_leftovers();

// The arguments of this process after the program name.
std::vector<std::string> own_arguments();

// Starts the program with this process's arguments, after letting go of the instance lock and the
// tray icon (the new process must be able to take them), and ends this process with 0.
[[noreturn]] void restart_program(const std::filesystem::path& program);

// Starts a program without waiting, in a session of its own; false when it could not start.
bool start_detached(const std::vector<std::string>& argv);
// Runs a program (output dropped) and waits; its exit code, none when it could not run or was killed.
std::optional<int> run_and_wait(const std::vector<std::string>& argv);

}  // namespace wl::update
