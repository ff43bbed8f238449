#pragma once
// The rows that need a running session: glass-to-glass latency, sustained pictures per second, and the
// bytes a viewer receives for three kinds of screen activity.
#include <chrono>
#include <cstdint>
#include <vector>

#include "session/bench_session.h"
#include "session/bench_table.h"

namespace wl::bench {

struct SessionDurations {
  std::chrono::milliseconds latency;
  std::chrono::milliseconds throughput;
  std::chrono::milliseconds bytes;
  std::chrono::milliseconds settle;  // after a load starts, before its window opens
};

// Relay path at 1920x1080: static, typing and video bytes, relay latency, 1920x1080 pictures per second.
std::vector<BenchRow> relay_session_rows(BenchWorld& world, const SessionDurations& durations);
// Direct path at 1920x1080: latency.
std::vector<BenchRow> direct_session_rows(BenchWorld& world, const SessionDurations& durations);
// 2560x1440: pictures per second.
std::vector<BenchRow> large_screen_rows(BenchWorld& world, const SessionDurations& durations);

}  // namespace wl::bench
