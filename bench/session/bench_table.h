#pragma once
// The table a benchmark prints: a row per measurement, each with our figure, the reference it is held
// against (where there is one) and their ratio. Printed as Markdown; the benchmark report reads the rows
// back from a benchmark's output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wl::bench {

struct BenchRow {
  std::string name;
  std::string value;          // our figure, or "fehlgeschlagen: ..." when the measurement did not work
  std::string reference = "-";
  std::string ratio = "-";
  std::string note;           // how much was measured (samples, seconds)
};

// The benchmarks' one argument: true for `--quick`, false for none; none (after printing the usage) for
// anything else.
std::optional<bool> quick_run_argument(int argc, char** argv);

// A failed measurement as a row: the name and the German reason.
BenchRow failed_row(std::string name, const Error& error);

std::string render_table(const std::vector<BenchRow>& rows);
// Any table as Markdown, columns as wide as their widest cell; a bar inside a cell is escaped.
std::string render_markdown(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
// The rows of every table render_table wrote into `output`, in order; other lines and other tables are
// passed over.
std::vector<BenchRow> parse_tables(std::string_view output);

// `value` with `digits` decimals.
std::string fixed(double value, int digits);
// "12.3 kB/s" or "1.92 MB/s".
std::string rate_text(double bytes_per_second);
// The q-quantile (0..1) of the samples, nearest rank; 0 for none.
double quantile(std::vector<double> samples, double q);

}  // namespace wl::bench
