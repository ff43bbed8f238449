#pragma once
// Wendloop beside the reference pipelines on one 1920x1080 screen, for four workloads: a static desktop,
// typing, a region changing every 16 ms and the full screen changing every 16 ms. The Wendloop host and the
// ffmpeg x11grab + libx264 pipeline are measured in the same run, one after the other on the same screen;
// x11vnc's figures are earlier measurements carried as fixed values. A table of its own, since it has two
// references.
#include <chrono>
#include <string>

#include "session/bench_session.h"

namespace wl::bench {

struct ReferenceDurations {
  std::chrono::milliseconds settle;  // after a sender starts, before its window opens
  std::chrono::milliseconds usage;   // bytes, pictures and CPU
  std::chrono::milliseconds latency;
};

std::string reference_comparison_table(BenchWorld& world, const ReferenceDurations& durations);

}  // namespace wl::bench
