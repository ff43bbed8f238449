#pragma once
// Our H.264 pipeline (colour conversion + encoder as the host's video thread sets it up) beside the ffmpeg
// command-line tool with libx264 zero-latency on the same pictures, fed as raw frames on a pipe.
#include <cstdint>
#include <optional>
#include <string_view>

#include "session/bench_table.h"

namespace wl::bench {

// The real time ffmpeg's -benchmark line reports ("bench: utime=… rtime=1.234s"), in seconds.
std::optional<double> parse_ffmpeg_rtime(std::string_view error_output);

BenchRow measure_encoding(std::uint32_t width, std::uint32_t height, std::uint32_t pictures);

}  // namespace wl::bench
