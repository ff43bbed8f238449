/*
 * Finds a process's resident memory by scanning its /proc status text for the VmRSS line.
 */
#include "support/process/process_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace wl::test {

std::optional<std::uint64_t> resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib;
  }
  // Also reached for a zombie, whose status file exists but has no VmRSS line.
  return std::nullopt;
}

}  // namespace wl::test
