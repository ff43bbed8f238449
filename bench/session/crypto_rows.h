#pragma once
// Sealing and opening of session frames beside `openssl speed -evp aes-256-gcm` on the same frame size.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "session/bench_table.h"

namespace wl::bench {

// Bytes per second from the output of `openssl speed -evp aes-256-gcm` for one block size; none when the
// result line or that column is missing.
std::optional<double> parse_openssl_speed(std::string_view output, std::size_t block_size);

// Two rows, seal and open, each measured for about `duration`.
std::vector<BenchRow> measure_sealing(std::chrono::milliseconds duration);

}  // namespace wl::bench
