#pragma once
// Rows of the report from a Google Benchmark program's JSON output (--benchmark_format=json): each such
// program named here has its rows spelled out, figure and reference taken from its counters.
#include <string_view>
#include <vector>

#include "session/bench_table.h"

namespace wl::bench {

// Whether the report knows rows for the program of this file name.
bool has_gbench_rows(std::string_view program);
// The rows from the program's JSON output; a failed row for each one the output does not fill.
std::vector<BenchRow> gbench_rows(std::string_view program, std::string_view json_output);

}  // namespace wl::bench
