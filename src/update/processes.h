#pragma once
// Ending the other processes of our program file after it has been swapped.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace wl::update {

inline constexpr std::chrono::seconds term_grace{5};

// Processes whose program is that file (same device and inode), except `spared`.
std::vector<pid_t> processes_running(const std::filesystem::path& program_file, pid_t spared);

// SIGTERM to each of them, SIGKILL to those still there after the grace time; returns when all have
// gone or were killed.
void end_processes_running(const std::filesystem::path& program_file, pid_t spared,
                           std::chrono::milliseconds grace = term_grace);

}  // namespace wl::update
