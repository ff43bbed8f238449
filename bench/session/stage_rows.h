#pragma once
// Per-stage timings of a session while a load runs: the host's stages (grab, NV12, encode, seal, send)
// from the file it writes under TN_STAGE_TIMES, the viewer's decode from this process's own totals.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/stage_times.h"
#include "session/bench_table.h"

namespace wl::bench {

struct StageSnapshot {
  StageTotals host;
  StageTotals viewer;
  bool host_read = false;
  double host_cpu_seconds = 0;  // user + system time of the host process so far
  double host_rss_mb = 0;
};

StageSnapshot take_stage_snapshot(const std::filesystem::path& host_file, pid_t host);

// One row: average milliseconds per call of each stage between the two snapshots and calls per second,
// with the host's CPU time per picture (pictures shown by the viewer) and its RSS at the end.
BenchRow stage_row(std::string name, const StageSnapshot& before, const StageSnapshot& after, double seconds,
                   std::uint64_t pictures);

}  // namespace wl::bench
