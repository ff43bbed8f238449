#pragma once
// Session voice: 20 ms blocks of 24 kHz mono 16-bit audio as self-contained IMA ADPCM blocks of
// 243 bytes, plus the linear rate converter and the loudness measure both ends share. No function
// keeps state between calls, so a lost block never disturbs the next one.
#include <cstdint>
#include <span>
#include <vector>

#include "base/text.h"

namespace wl {

inline constexpr std::uint32_t voice_rate = 24000;
inline constexpr std::size_t voice_block_samples = 480;  // 20 ms
inline constexpr std::size_t voice_block_bytes = 243;    // 3-byte header + 240 bytes of codes
inline constexpr int adpcm_start_index = 24;

using Samples = std::vector<std::int16_t>;

// Header: predictor (first sample, i16 LE), step index 24; then one 4-bit code per sample, the
// earlier sample in the low nibble.
Bytes adpcm_encode(std::span<const std::int16_t> samples);
// 2 x (n - 3) samples; nothing for a block shorter than 3 bytes.
Samples adpcm_decode(std::span<const std::uint8_t> block);
// Linear interpolation from one rate to another; at least one sample for a non-empty input.
Samples resample(std::span<const std::int16_t> samples, std::uint32_t from_rate, std::uint32_t to_rate);
// Mean absolute amplitude scaled so that 3000 and above reads 100.
std::uint32_t block_level(std::span<const std::int16_t> samples);

}  // namespace wl
