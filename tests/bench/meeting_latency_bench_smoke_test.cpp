// The meeting latency benchmark's short run: every row carries a figure, and the figures are of the kind
// the row names (latencies a part of a second with most events arrived, rates and CPU above zero).
#include <gtest/gtest.h>

#include <regex>

#include "quick_bench_run.h"

namespace wl {
namespace {

using test::row_cells;

// Goes in front of each name in kRows, because row_cells finds a line by how its first cell
// starts.
const std::string kPrefix = "meeting via the SFU, ";

// One expected table line; `kind` picks the pattern and the limits its figures are held to.
struct Row {
  const char* pair;
  const char* what;
  enum { Latency, Rate, Cpu } kind;
  // Set where at least one side of the pair is Chromium, so that the row can be left out when
  // Chromium could not run.
  bool chromium;
};

const Row kRows[] = {
    {"engine <-> engine", "glass-to-glass", Row::Latency, false},
    {"engine <-> engine", "mouth-to-ear", Row::Latency, false},
    {"engine <-> engine", "kbit/s per participant", Row::Rate, false},
    {"engine <-> engine", "CPU per participant", Row::Cpu, false},
    {"Chromium <-> Chromium", "glass-to-glass", Row::Latency, true},
    {"Chromium <-> Chromium", "mouth-to-ear", Row::Latency, true},
    {"Chromium <-> Chromium", "kbit/s per participant", Row::Rate, true},
    {"Chromium <-> Chromium", "CPU per participant", Row::Cpu, true},
    {"engine -> Chromium", "glass-to-glass", Row::Latency, true},
    {"engine -> Chromium", "mouth-to-ear", Row::Latency, true},
    {"Chromium -> engine", "glass-to-glass", Row::Latency, true},
    {"Chromium -> engine", "mouth-to-ear", Row::Latency, true},
};

TEST(MeetingLatencyBench, QuickRunFillsEveryRowWithFiguresOfItsKind) {
  const auto [code, out] = test::run_quick_bench(MEETING_LATENCY_BENCH_BINARY);
  // The run has to end with 0 even where Chromium is not available; only the figures of its rows
  // may be absent.
  ASSERT_EQ(code, 0) << out;
  // Without Chromium, or without root for its namespace, its rows say so instead of a figure.
  const bool no_chromium = out.find("Chromium ist nicht installiert") != std::string::npos ||
                           out.find("kein Netz-Namensraum") != std::string::npos;
  // Used with regex_match, so the whole cell must look like "30.2 / 55.5 ms", with one decimal
  // each.
  const std::regex latency("([0-9]+\\.[0-9]) / ([0-9]+\\.[0-9]) ms");
  // Anchored at the start only and used with regex_search: other text may follow the counts.
  const std::regex events("^([0-9]+) of ([0-9]+) events");
  const std::regex rate("([0-9]+) / ([0-9]+)");
  const std::regex cpu("([0-9]+\\.[0-9]) %");
  for (const Row& row : kRows) {
    if (row.chromium && no_chromium) continue;
    const std::string name = kPrefix + row.pair + ": " + row.what;
    const auto cells = row_cells(out, name);
    // row_cells returns an empty vector for a row that is not there, so this check must stop the
    // test before cells[1] and cells[4] are read.
    ASSERT_EQ(cells.size(), 5u) << "row missing: " << name << "\n" << out;
    std::smatch m;
    switch (row.kind) {
      case Row::Latency: {
        ASSERT_TRUE(std::regex_match(cells[1], m, latency)) << name << ": " << cells[1] << "\n" << out;
        // Both figures are taken out of `m` here because the search in the notes cell below
        // overwrites it.
        const double p50 = std::stod(m[1]), p95 = std::stod(m[2]);
        EXPECT_GT(p50, 0) << name;
        EXPECT_LE(p50, p95) << name;
        EXPECT_LT(p95, 2000) << name << ": an event half a second apart cannot pair beyond that";
        ASSERT_TRUE(std::regex_search(cells[4], m, events)) << name << ": " << cells[4];
        // Doubling avoids a division: 15 of 30 events gives 30 >= 30 and passes, 14 of 30 gives 28
        // and fails.
        EXPECT_GE(2 * std::stoi(m[1]), std::stoi(m[2])) << name << ": most events must arrive: " << cells[4];
        break;
      }
      case Row::Rate:
        ASSERT_TRUE(std::regex_match(cells[1], m, rate)) << name << ": " << cells[1];
        // Both sides of the slash are checked, so one silent direction cannot hide behind the
        // other.
        EXPECT_GT(std::stoi(m[1]), 20) << name;
        EXPECT_GT(std::stoi(m[2]), 20) << name;
        break;
      case Row::Cpu:
        ASSERT_TRUE(std::regex_match(cells[1], m, cpu)) << name << ": " << cells[1];
        EXPECT_GT(std::stod(m[1]), 0) << name;
        break;
    }
  }
}

}  // namespace
}  // namespace wl
