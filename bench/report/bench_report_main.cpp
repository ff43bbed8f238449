// bench_report <command>...: runs each benchmark command in turn and prints the rows of every table it
// wrote (bench_table's format), or those the report knows for a Google Benchmark program's JSON output, as
// one table. A command is one argument: the program's path and its arguments, separated by spaces. The
// benchmarks' own output goes to standard error as it is; the table to standard output. Ends with 1 when a
// benchmark or one of its measurements failed (the row says so).
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "report/gbench_rows.h"
#include "session/bench_table.h"

namespace {

struct Finished {
  std::string output;
  int status = -1;
};

Finished run(const std::string& command) {
  Finished done;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return done;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe)) done.output += chunk.data();
  const int status = ::pclose(pipe);
  done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return done;
}

std::string program_of(const std::string& command) {
  return std::filesystem::path(command.substr(0, command.find(' '))).filename().string();
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " / " + five + " / " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: %s <Benchmark mit Argumenten>...\n", argv[0]);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string load_before = load_average();
  std::vector<wl::bench::BenchRow> rows;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    const std::string program = program_of(command);
    std::fprintf(stderr, "== %s\n", command.c_str());
    const Finished done = run(command + " < /dev/null");
    const bool gbench = wl::bench::has_gbench_rows(program);
    if (!gbench) std::fprintf(stderr, "%s\n", done.output.c_str());  // JSON would be only noise
    auto found = gbench ? wl::bench::gbench_rows(program, done.output) : wl::bench::parse_tables(done.output);
    if (done.status != 0 || found.empty()) {
      found.push_back(wl::bench::failed_row(
          program, wl::fail("beendet mit Code " + std::to_string(done.status) + ", " + std::to_string(found.size()) +
                            " Zeilen")));
    }
    for (auto& row : found) rows.push_back(std::move(row));
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("Wendloop benchmark report: %d benchmarks in %.0f s on %u cores; load average (1 / 5 / 15 min) %s at "
              "the start, %s at the end\n\n%s",
              argc - 1, took, std::thread::hardware_concurrency(), load_before.c_str(), load_average().c_str(),
              wl::bench::render_table(rows).c_str());
  const bool all_measured = std::none_of(rows.begin(), rows.end(), [](const wl::bench::BenchRow& row) {
    return row.value.starts_with("fehlgeschlagen");
  });
  return all_measured ? 0 : 1;
}
