// The window start's link, trailer and autostart work on a 60 MB program file, beside
// `tail -c 4096` of the same file: the trailer read seeks to the last 4096 bytes only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "install/autostart.h"
#include "link/link.h"

namespace {
namespace fs = std::filesystem;

// Writes the file once, on first use: 60 blocks of 1 MiB, 62,914,560 bytes, then the trailer,
// which has to come last because readers look at the end. The stream closes when the lambda
// returns, before anyone gets the path.
const fs::path& program_file() {
  static const fs::path path = [] {
    auto file = fs::temp_directory_path() / ("wl_bench_links_" + std::to_string(::getpid()));
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\x7f');
    for (int i = 0; i < 60; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out << "TNSETUP1:{\"code\":\"Ab-3_x9\",\"name\":\"Praxis\"}\n";
    // atexit takes a plain function, so the lambda can capture nothing and builds the path again
    // from the process id.
    std::atexit([] { fs::remove(fs::temp_directory_path() / ("wl_bench_links_" + std::to_string(::getpid()))); });
    return file;
  }();
  return path;
}

void WindowStartLinkTrailerAutostart(benchmark::State& state) {
  // Fetched before the loop, so writing the file is not timed.
  const auto& file = program_file();
  for (auto _ : state) {
    benchmark::DoNotOptimize(wl::link::parse_link("wendloop://control/123 456 789"));
    benchmark::DoNotOptimize(wl::link::read_setup_trailer_from(file));
    benchmark::DoNotOptimize(wl::install::autostart_points_here());
  }
}
BENCHMARK(WindowStartLinkTrailerAutostart)->Unit(benchmark::kMicrosecond);

void TailOfTheFile(benchmark::State& state) {
  // The measured wall time includes starting a shell and `tail`.
  std::string command = "tail -c 4096 '" + program_file().string() + "' > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(TailOfTheFile)->Unit(benchmark::kMicrosecond);

}  // namespace
