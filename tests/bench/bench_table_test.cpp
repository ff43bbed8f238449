// The report reads back exactly the rows a benchmark's tables hold, whatever else it printed.
#include "session/bench_table.h"

#include <gtest/gtest.h>

namespace wl::bench {
namespace {

// Compares each column on its own, so text that slips into a neighbouring cell counts as a
// difference.
bool same(const BenchRow& a, const BenchRow& b) {
  return a.name == b.name && a.value == b.value && a.reference == b.reference && a.ratio == b.ratio &&
         a.note == b.note;
}

TEST(BenchTable, RowsComeBackFromTheOutputAroundThem) {
  // The second row is the hard one: bars inside two cells, one backslash in the reference and an
  // empty note must all survive rendering and parsing.
  const std::vector<BenchRow> first{
      {"glass-to-glass p50 / p99", "30.2 / 55.5 ms", "-", "-", "303 paints"},
      {"a | b in a name", "1 | 2", "3 \\ 4", "0.50", ""},
  };
  const std::vector<BenchRow> second{{"idle CPU", "0.4 %", "0.1 %", "4.00", "5 s"}};
  // Between the two tables stand a Markdown table with other headings and a line with stray bars;
  // neither may add a row to the 2 + 1 = 3 expected.
  const std::string output = "Benchmark (quick run)\n\n" + render_table(first) +
                             "\nanother table\n\n" + render_markdown({"workload", "measurement"}, {{"x", "y"}}) +
                             "free text | with a bar |\n" + render_table(second) + "trailing text";
  const auto rows = parse_tables(output);
  ASSERT_EQ(rows.size(), first.size() + second.size()) << output;
  EXPECT_TRUE(same(rows[0], first[0]));
  EXPECT_TRUE(same(rows[1], first[1])) << rows[1].name << " / " << rows[1].value << " / " << rows[1].reference;
  EXPECT_TRUE(same(rows[2], second[0]));
}

TEST(BenchTable, NoTableNoRows) {
  for (const char* output : {"", "| measurement | Wendloop |\n| - | - |\n| a | b |\n", "just text\n"}) {
    EXPECT_TRUE(parse_tables(output).empty()) << output;
  }
}

}  // namespace
}  // namespace wl::bench
