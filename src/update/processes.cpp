/*
 * Finds the processes that run a given file by walking /proc, then ends them with SIGTERM and,
 * after a grace time, SIGKILL. Files are matched by device and inode, so a process still matches
 * after its program was renamed or hard-linked under another name. The target list is taken once;
 * processes started later are not signalled.
 */
#include "update/processes.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace wl::update {
namespace fs = std::filesystem;

namespace {

std::optional<pid_t> pid_of_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
}

// A process that has ended but not been reaped yet counts as gone.
bool is_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name in parentheses may itself contain spaces or ")", so the last ")" counts: in
  // "12 (a) b) Z 1" the state "Z" stands two characters after it.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

std::vector<pid_t> processes_running(const fs::path& program_file, pid_t spared) {
  std::vector<pid_t> found;
  struct stat file {};
  if (::stat(program_file.c_str(), &file) != 0) return found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto pid = pid_of_entry(entry);
    if (!pid || *pid == spared) continue;
    struct stat exe {};
    if (::stat(("/proc/" + std::to_string(*pid) + "/exe").c_str(), &exe) != 0) continue;
    if (exe.st_dev == file.st_dev && exe.st_ino == file.st_ino && is_alive(*pid)) found.push_back(*pid);
  }
  return found;
}

void end_processes_running(const fs::path& program_file, pid_t spared, std::chrono::milliseconds grace) {
  auto targets = processes_running(program_file, spared);
  for (pid_t pid : targets) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // The list is pruned before the deadline is tested, so even a zero grace time spares a SIGKILL
    // to those already gone.
    std::erase_if(targets, [](pid_t pid) { return !is_alive(pid); });
    if (targets.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : targets) ::kill(pid, SIGKILL);
}

}  // namespace wl::update
