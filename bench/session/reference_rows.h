#pragma once
// Wendloop beside the reference pipelines on one 1920x1080 screen, for four workloads: a static desktop,
// typing, a region changing every 16 ms and the full screen changing every 16 ms. The Wendloop host and the
// ffmpeg x11grab + libx264 pipeline are measured in the same run, one after the other on the same screen;
// x11vnc's figures are earlier measurements carried as fixed values. A table of its own, since it has two
// references, or rows of the one table with x11vnc's figure in the note.
#include <chrono>
#include <string>
#include <vector>

#include "session/bench_session.h"
#include "session/bench_table.h"

namespace wl::bench {

struct ReferenceDurations {
  std::chrono::milliseconds settle;  // after a sender starts, before its window opens
  std::chrono::milliseconds usage;   // bytes, pictures and CPU
  std::chrono::milliseconds latency;
};

struct ReferenceComparison {
  // workload, measurement, Wendloop, FFmpeg, Wendloop/FFmpeg, x11vnc
  std::vector<std::vector<std::string>> lines;
  std::string measured_over;
  std::string row_note;  // the same, short, for each row of the one table
};

ReferenceComparison compare_with_references(BenchWorld& world, const ReferenceDurations& durations);
std::string render_comparison(const ReferenceComparison& comparison);
std::vector<BenchRow> comparison_rows(const ReferenceComparison& comparison);

}  // namespace wl::bench
