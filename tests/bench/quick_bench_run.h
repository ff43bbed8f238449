#pragma once
// A benchmark's short run as its smoke test sees it: exit code and output, and the cells of its Markdown
// table lines.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace wl::test {

// Runs `binary --quick` and returns its exit code and its standard output and error together.
inline std::pair<int, std::string> run_quick_bench(const std::string& binary) {
  const std::string command = binary + " --quick 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  const int status = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  for (const auto& cell : split(line, '|')) cells.push_back(trimmed(cell));
  if (cells.size() < 2) return {};
  // split gives an empty piece before the first and after the last bar
  return std::vector<std::string>(cells.begin() + 1, cells.end() - 1);
}

// The cells of the table line whose first cell starts with `name`.
inline std::vector<std::string> row_cells(const std::string& table, const std::string& name) {
  for (const auto& line : split(table, '\n')) {
    if (line.starts_with("| " + name)) return cells_of(line);
  }
  return {};
}

}  // namespace wl::test
