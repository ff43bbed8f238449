#pragma once
// The host memory row: a real host on a changing 1920x1080 screen serves sessions one after another,
// alternately honest and ended by a tampered frame; its resident memory after the first and the last.
#include <cstdint>

#include "session/bench_session.h"
#include "session/bench_table.h"

namespace wl::bench {

BenchRow measure_host_memory(BenchWorld& world, std::uint32_t sessions);

}  // namespace wl::bench
