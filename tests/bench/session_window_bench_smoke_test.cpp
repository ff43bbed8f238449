// The session window benchmark's short run prints its table with a figure, a reference and a ratio in
// every row.
#include <gtest/gtest.h>

#include <regex>

#include "quick_bench_run.h"

namespace wl {
namespace {

using test::row_cells;

TEST(SessionWindowBench, QuickRunFillsEveryRowWithFigures) {
  const auto [code, out] = test::run_quick_bench(SESSION_WINDOW_BENCH_BINARY);
  ASSERT_EQ(code, 0) << out;
  // Open at the end, because in a row with CPU figures more text follows the times in the same
  // cell.
  const std::regex p50_p99("^[0-9]+\\.[0-9]+ / [0-9]+\\.[0-9]+ ms");
  // Not anchored, so it finds the CPU share wherever it stands in the cell.
  const std::regex cpu("CPU [0-9]+\\.[0-9]+ %");
  struct Row {
    const char* name;
    bool with_cpu;
  };
  // Each name only has to be the beginning of a first cell; row_cells takes the first line that
  // fits.
  for (const Row& row : {Row{"frame time, 1920x1080 pictures at 60/s", false}, Row{"2 ms cycle in game mode", true},
                         Row{"XTest motion -> kind 6 at the relay", false},
                         Row{"glass-to-glass 1920x1080 through the window's pixels", false}}) {
    const auto cells = row_cells(out, row.name);
    // Guards the indexing below: a missing row comes back as an empty vector.
    ASSERT_EQ(cells.size(), 5u) << "row missing: " << row.name << "\n" << out;
    EXPECT_TRUE(std::regex_search(cells[1], p50_p99)) << row.name << ": " << cells[1];
    // The reference in cells[2] must have the same form as the measurement in cells[1], or their
    // ratio in cells[3] would compare unlike things.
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
