// The report's rows from a Google Benchmark program's JSON: figures from the counters, and a failed row
// with the reason where a benchmark was skipped or did not run.
#include "report/gbench_rows.h"

#include <gtest/gtest.h>

namespace wl::bench {
namespace {

TEST(GbenchRows, CountersFillTheRowsAndASkippedBenchmarkFailsItsOwn) {
  const std::string output = R"({"context": {}, "benchmarks": [
    {"name": "UnitToPeerBild/iterations:1", "p50_us": 1500, "p99_us": 4000},
    {"name": "PlainUdpSameBytes/iterations:1", "p50_us": 500, "p99_us": 900},
    {"name": "EstimatorsBehindOneMegabitBesideChromium/iterations:1", "error_occurred": true,
     "error_message": "Chromium ist nicht installiert"}]})";
  ASSERT_TRUE(has_gbench_rows("bench_meetrtc"));
  const auto rows = gbench_rows("bench_meetrtc", output);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].value, "1.500 / 4.000 ms");
  EXPECT_EQ(rows[0].reference, "0.500 / 0.900 ms");
  EXPECT_EQ(rows[0].ratio, "3.00");
  EXPECT_EQ(rows[1].value, "fehlgeschlagen: AllMediaBothWaysCpuPerPacket lief nicht");
  EXPECT_NE(rows[3].value.find("Chromium ist nicht installiert"), std::string::npos) << rows[3].value;
  for (const auto& row : rows) EXPECT_FALSE(row.name.empty());
}

TEST(GbenchRows, OutputThatIsNoJsonFailsEveryRow) {
  const auto rows = gbench_rows("bench_meetrtc", "Segmentation fault\n");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) EXPECT_EQ(row.value, "fehlgeschlagen: keine JSON-Ausgabe") << row.name;
  EXPECT_FALSE(has_gbench_rows("window_bench"));
}

}  // namespace
}  // namespace wl::bench
