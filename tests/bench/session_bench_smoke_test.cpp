// The session benchmark's short run prints its tables with a figure in every row.
#include <gtest/gtest.h>

#include <regex>

#include "quick_bench_run.h"

namespace wl {
namespace {

using test::cells_of;
using test::row_cells;

// The cells of the line whose first two cells are `first` and `second`.
std::vector<std::string> row_cells(const std::string& table, const std::string& first, const std::string& second) {
  for (const auto& line : split(table, '\n')) {
    auto cells = cells_of(line);
    if (cells.size() >= 2 && cells[0] == first && cells[1] == second) return cells;
  }
  return {};
}

TEST(SessionBench, QuickRunFillsEveryRowWithFigures) {
  const auto [code, out] = test::run_quick_bench(SESSION_BENCH_BINARY);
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
      {"pictures/s 1920x1080 direct path", true},
      {"pictures/s 2560x1440", true},
      {"H.264 encode 1920x1080", true},
      {"bytes/s static desktop", false},
      {"bytes/s typing in a terminal", false},
      {"bytes/s full-screen video", false},
      {"seal SessionCipher", true},
      {"open SessionCipher", true},
      {"host RSS after", true},
  };
  for (const auto& row : rows) {
    const auto cells = row_cells(out, row.name);
    ASSERT_EQ(cells.size(), 5u) << "row missing: " << row.name << "\n" << out;
    EXPECT_TRUE(std::regex_search(cells[1] + " ", number_first)) << row.name << ": " << cells[1];
    if (!row.compared) continue;
    EXPECT_TRUE(std::regex_search(cells[2] + " ", number_first)) << row.name << ": " << cells[2];
    EXPECT_TRUE(std::regex_match(cells[3], std::regex("[0-9]+\\.[0-9]+"))) << row.name << ": " << cells[3];
  }
  // Every stage of a picture timed, on both paths; the host's stages come from another process.
  const std::regex stages("grab [0-9.]+, nv12 [0-9.]+, encode [0-9.]+, seal [0-9.]+, send [0-9.]+, decode [0-9.]+ ms");
  for (const char* name : {"stage ms/call 1920x1080 relay", "stage ms/call 1920x1080 direct path"}) {
    const auto cells = row_cells(out, name);
    ASSERT_EQ(cells.size(), 5u) << "row missing: " << name << "\n" << out;
    EXPECT_TRUE(std::regex_match(cells[1], stages)) << name << ": " << cells[1];
    EXPECT_TRUE(std::regex_search(cells[4], std::regex("^calls/s [1-9][0-9]*/"))) << "grabs counted: " << cells[4];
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
