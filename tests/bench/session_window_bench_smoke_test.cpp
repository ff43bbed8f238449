// The session window benchmark's short run prints its table with a figure, a reference and a ratio in
// every row.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sys/wait.h>

#include "base/text.h"

namespace wl {
namespace {

std::pair<int, std::string> run_quick_bench() {
  const std::string command = std::string(SESSION_WINDOW_BENCH_BINARY) + " --quick 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  const int status = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The cells of the table line whose first cell starts with `name`.
std::vector<std::string> row_cells(const std::string& table, const std::string& name) {
  for (const auto& line : split(table, '\n')) {
    if (!line.starts_with("| " + name)) continue;
    std::vector<std::string> cells;
    for (const auto& cell : split(line, '|')) cells.push_back(trimmed(cell));
    if (cells.size() < 2) return {};
    return std::vector<std::string>(cells.begin() + 1, cells.end() - 1);
  }
  return {};
}

TEST(SessionWindowBench, QuickRunFillsEveryRowWithFigures) {
  const auto [code, out] = run_quick_bench();
  ASSERT_EQ(code, 0) << out;
  const std::regex p50_p99("^[0-9]+\\.[0-9]+ / [0-9]+\\.[0-9]+ ms");
  const std::regex cpu("CPU [0-9]+\\.[0-9]+ %");
  struct Row {
    const char* name;
    bool with_cpu;
  };
  for (const Row& row : {Row{"frame time, 1920x1080 pictures at 60/s", false}, Row{"2 ms cycle in game mode", true},
                         Row{"XTest motion -> kind 6 at the relay", false},
                         Row{"glass-to-glass 1920x1080 through the window's pixels", false}}) {
    const auto cells = row_cells(out, row.name);
    ASSERT_EQ(cells.size(), 5u) << "row missing: " << row.name << "\n" << out;
    EXPECT_TRUE(std::regex_search(cells[1], p50_p99)) << row.name << ": " << cells[1];
    EXPECT_TRUE(std::regex_search(cells[2], p50_p99)) << row.name << ": " << cells[2];
    EXPECT_TRUE(std::regex_search(cells[3], std::regex("^[0-9]+\\.[0-9]+"))) << row.name << ": " << cells[3];
    if (row.with_cpu) {
      EXPECT_TRUE(std::regex_search(cells[1], cpu)) << row.name << ": " << cells[1];
      EXPECT_TRUE(std::regex_search(cells[2], cpu)) << row.name << ": " << cells[2];
    }
  }
}

}  // namespace
}  // namespace wl
