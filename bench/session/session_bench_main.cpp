// session_bench [--quick]: how fast a remote session is, measured on loopback in one run and printed as one
// table. The host is a real `wendloop --headless` on a private Xvfb; the viewer runs in this process.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "session/bench_session.h"
#include "session/crypto_rows.h"
#include "session/encode_rows.h"
#include "session/memory_soak.h"
#include "session/reference_rows.h"
#include "session/session_rows.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct RunLength {
  wl::bench::SessionDurations session;
  milliseconds sealing;
  std::uint32_t encoded_pictures;
  std::uint32_t soak_sessions;
};

// A full run takes about eight minutes, half of it the 100-session memory soak; the quick one (for the smoke
// test) takes a few seconds a row.
constexpr RunLength kFull{{seconds(15), seconds(8), seconds(6), milliseconds(1500)}, seconds(2), 180, 100};
constexpr RunLength kQuick{{seconds(2), milliseconds(1500), milliseconds(1500), milliseconds(500)}, seconds(1), 20, 4};

constexpr wl::bench::ReferenceDurations kFullReference{seconds(2), seconds(8), seconds(6)};
constexpr wl::bench::ReferenceDurations kQuickReference{milliseconds(500), milliseconds(1500), milliseconds(1500)};

void append(std::vector<wl::bench::BenchRow>& rows, std::vector<wl::bench::BenchRow> more) {
  for (auto& row : more) rows.push_back(std::move(row));
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<bool> quick_argument = wl::bench::quick_run_argument(argc, argv);
  if (!quick_argument) return 2;
  const bool quick = *quick_argument;
  std::signal(SIGPIPE, SIG_IGN);  // a reference tool that ends early must not end the run
  const RunLength& length = quick ? kQuick : kFull;
  const auto started = std::chrono::steady_clock::now();

  std::vector<wl::bench::BenchRow> rows;
  std::string reference_table;
  {
    wl::bench::BenchWorld world(WENDLOOP_BINARY);
    append(rows, wl::bench::relay_session_rows(world, length.session));
    append(rows, wl::bench::direct_session_rows(world, length.session));
    append(rows, wl::bench::large_screen_rows(world, length.session));
    rows.push_back(wl::bench::measure_host_memory(world, length.soak_sessions));
    reference_table = wl::bench::reference_comparison_table(world, quick ? kQuickReference : kFullReference);
  }
  rows.push_back(wl::bench::measure_encoding(1920, 1080, length.encoded_pictures));
  append(rows, wl::bench::measure_sealing(length.sealing));

  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("Wendloop session benchmark (%s run, loopback, %.0f s)\n\n%s", quick ? "quick" : "full", took,
              wl::bench::render_table(rows).c_str());
  std::printf("\nWendloop beside the reference pipelines on one 1920x1080 screen\n\n%s", reference_table.c_str());
  std::fflush(stdout);
  return 0;
}
