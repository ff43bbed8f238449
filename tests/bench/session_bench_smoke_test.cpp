// The session benchmark's short run prints its tables with a figure in every row.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sys/wait.h>

#include "base/text.h"

namespace wl {
namespace {

std::pair<int, std::string> run_quick_bench() {
  const std::string command = std::string(SESSION_BENCH_BINARY) + " --quick 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  const int status = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  for (const auto& cell : split(line, '|')) cells.push_back(trimmed(cell));
  if (cells.size() < 2) return {};
  // split gives an empty piece before the first and after the last bar
  return std::vector<std::string>(cells.begin() + 1, cells.end() - 1);
}

// The cells of the table line whose first cell starts with `name`.
std::vector<std::string> row_cells(const std::string& table, const std::string& name) {
  for (const auto& line : split(table, '\n')) {
    if (line.starts_with("| " + name)) return cells_of(line);
  }
  return {};
}

// The cells of the line whose first two cells are `first` and `second`.
std::vector<std::string> row_cells(const std::string& table, const std::string& first, const std::string& second) {
  for (const auto& line : split(table, '\n')) {
    auto cells = cells_of(line);
    if (cells.size() >= 2 && cells[0] == first && cells[1] == second) return cells;
  }
  return {};
}

TEST(SessionBench, QuickRunFillsEveryRowWithFigures) {
  const auto [code, out] = run_quick_bench();
  ASSERT_EQ(code, 0) << out;
  const std::regex number_first("^[0-9]+(\\.[0-9]+)?( / [0-9]+(\\.[0-9]+)?)? ");
  // Rows with a reference must have a figure there and a ratio, too.
  const struct {
    const char* name;
    bool compared;
  } rows[] = {
      {"glass-to-glass 1920x1080 relay", false},
      {"glass-to-glass 1920x1080 direct path", false},
      {"pictures/s 1920x1080", true},
      {"pictures/s 2560x1440", true},
      {"H.264 encode 1920x1080", true},
      {"bytes/s static desktop", false},
      {"bytes/s typing in a terminal", false},
      {"bytes/s full-screen video", false},
      {"seal SessionCipher", true},
      {"open SessionCipher", true},
  };
  for (const auto& row : rows) {
    const auto cells = row_cells(out, row.name);
    ASSERT_EQ(cells.size(), 5u) << "row missing: " << row.name << "\n" << out;
    EXPECT_TRUE(std::regex_search(cells[1] + " ", number_first)) << row.name << ": " << cells[1];
    if (!row.compared) continue;
    EXPECT_TRUE(std::regex_search(cells[2] + " ", number_first)) << row.name << ": " << cells[2];
    EXPECT_TRUE(std::regex_match(cells[3], std::regex("[0-9]+\\.[0-9]+"))) << row.name << ": " << cells[3];
  }
  // The comparison with the reference pipeline: both senders measured for every workload, and their ratio.
  const char* workloads[] = {"static desktop", "typing, 6 characters/s", "640x360 region every 16 ms",
                             "full screen every 16 ms"};
  const char* measurements[] = {"bytes/s", "pictures/s", "host CPU (100 % = one core)", "host CPU per picture",
                                "host RSS, peak", "paint-to-decoded p50 / p99"};
  for (const char* workload : workloads) {
    for (const char* measurement : measurements) {
      const auto cells = row_cells(out, workload, measurement);
      ASSERT_EQ(cells.size(), 6u) << "row missing: " << workload << " / " << measurement << "\n" << out;
      const std::string row = std::string(workload) + " / " + measurement;
      EXPECT_TRUE(std::regex_search(cells[2] + " ", number_first)) << row << ": " << cells[2];
      EXPECT_TRUE(std::regex_search(cells[3] + " ", number_first)) << row << ": " << cells[3];
      EXPECT_TRUE(std::regex_match(cells[4], std::regex("[0-9]+\\.[0-9]+"))) << row << ": " << cells[4];
    }
  }
  // The earlier x11vnc figures the targets are held against.
  EXPECT_EQ(row_cells(out, "full screen every 16 ms", "paint-to-decoded p50 / p99").at(5), "45 ms (p50)");
  EXPECT_EQ(row_cells(out, "typing, 6 characters/s", "host CPU (100 % = one core)").at(5), "1.9 %");
}

}  // namespace
}  // namespace wl
