/*
 * Compresses 16-bit samples into ADPCM blocks and back, converts sample rates and measures
 * loudness. Encoder and decoder move the same pair of values, predictor and step index, through
 * the same integer arithmetic, so after each code the decoder holds exactly the predictor the
 * encoder had. Both seed that pair from the block's header, and a change to the arithmetic on one
 * side must be made on the other too.
 */
#include "audio/voice_codec.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace wl {
namespace {

// Subscripts run from 0 to 88; next_index and the limit in adpcm_decode keep every index inside
// the table.
constexpr std::array<std::int32_t, 89> step_table = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole 4-bit code. The sign bit (8) does not affect the step, so both halves are
// equal: small differences shrink the step by one entry, large ones grow it by 2 to 8.
constexpr std::array<std::int32_t, 16> index_table = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                      -1, -1, -1, -1, 2, 4, 6, 8};

std::int32_t clamp_sample(std::int32_t value) { return std::clamp<std::int32_t>(value, -32768, 32767); }
std::int32_t next_index(std::int32_t index, std::uint8_t code) {
  return std::clamp<std::int32_t>(index + index_table[code], 0, 88);
}

// One code for the difference between sample and predictor; moves predictor and index on.
std::uint8_t encode_one(std::int32_t sample, std::int32_t& predictor, std::int32_t& index) {
  const std::int32_t step = step_table[index];
  const std::int32_t diff = sample - predictor;
  std::int32_t magnitude = std::abs(diff);
  std::uint8_t code = 0;
  // The extra eighth of a step puts the rebuilt value near the middle of its interval. Example:
  // step 73 and diff 100 set bits 4 and 1, delta becomes 9 + 73 + 18 = 100, and the index rises
  // from 24 to 28.
  std::int32_t delta = step >> 3;
  if (magnitude >= step) {
    code |= 4;
    magnitude -= step;
    delta += step;
  }
  if (magnitude >= step >> 1) {
    code |= 2;
    magnitude -= step >> 1;
    delta += step >> 1;
  }
  if (magnitude >= step >> 2) {
    code |= 1;
    delta += step >> 2;
  }
  if (diff < 0) {
    code |= 8;
    predictor -= delta;
  } else {
    predictor += delta;
  }
  // The decoder clamps at the same point; without that the two predictors would drift apart near
  // full scale.
  predictor = clamp_sample(predictor);
  index = next_index(index, code);
  return code;
}

// Rebuilds delta from the same shifts as encode_one, so the rounding agrees. The step must be read
// before the index moves on.
std::int16_t decode_one(std::uint8_t code, std::int32_t& predictor, std::int32_t& index) {
  const std::int32_t step = step_table[index];
  std::int32_t delta = step >> 3;
  if (code & 4) delta += step;
  if (code & 2) delta += step >> 1;
  if (code & 1) delta += step >> 2;
  index = next_index(index, code);
  predictor = clamp_sample((code & 8) ? predictor - delta : predictor + delta);
  return static_cast<std::int16_t>(predictor);
}

}  // namespace

Bytes adpcm_encode(std::span<const std::int16_t> samples) {
  Bytes block;
  // Rounds an odd sample count up to a whole byte; 480 samples need 3 + 240 = 243 bytes.
  block.reserve(std::max(voice_block_bytes, 3 + (samples.size() + 1) / 2));
  const std::int16_t first = samples.empty() ? 0 : samples.front();
  const auto first_bits = static_cast<std::uint16_t>(first);
  block.push_back(static_cast<std::uint8_t>(first_bits & 0xff));
  block.push_back(static_cast<std::uint8_t>(first_bits >> 8));
  block.push_back(static_cast<std::uint8_t>(adpcm_start_index));
  std::int32_t predictor = first;
  std::int32_t index = adpcm_start_index;
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    std::uint8_t byte = encode_one(samples[i], predictor, index);
    // With an odd count the last high nibble stays 0, which the decoder still turns into a sample:
    // 3 samples come back as 4.
    if (i + 1 < samples.size()) byte |= static_cast<std::uint8_t>(encode_one(samples[i + 1], predictor, index) << 4);
    block.push_back(byte);
  }
  return block;
}

Samples adpcm_decode(std::span<const std::uint8_t> block) {
  if (block.size() < 3) return {};
  // The cast through 16 bits restores the sign: bytes ff ff read as -1, not 65535.
  std::int32_t predictor = static_cast<std::int16_t>(static_cast<std::uint16_t>(block[0] | (block[1] << 8)));
  // The header byte can hold up to 255, so it is limited before it is used as a subscript.
  std::int32_t index = std::min<std::int32_t>(block[2], 88);
  Samples out;
  out.reserve(2 * (block.size() - 3));
  for (std::size_t i = 3; i < block.size(); ++i) {
    out.push_back(decode_one(block[i] & 0x0f, predictor, index));
    out.push_back(decode_one(block[i] >> 4, predictor, index));
  }
  return out;
}

Samples resample(std::span<const std::int16_t> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (samples.empty() || from_rate == to_rate || from_rate == 0) return Samples(samples.begin(), samples.end());
  // Multiplied in 64 bits before dividing; 441 samples from 44100 to 24000 give 240.
  const std::uint64_t wanted = static_cast<std::uint64_t>(samples.size()) * to_rate / from_rate;
  const std::size_t count = static_cast<std::size_t>(std::max<std::uint64_t>(wanted, 1));
  const float ratio = static_cast<float>(from_rate) / static_cast<float>(to_rate);
  Samples out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float pos = ratio * static_cast<float>(i);
    const auto k = static_cast<std::size_t>(pos);
    const float frac = pos - static_cast<float>(k);
    const float a = k < samples.size() ? samples[k] : 0.0f;
    // Past the last sample there is no neighbour, so the last value is held: 0, 100 at doubled
    // rate becomes 0, 50, 100, 100.
    const float b = k + 1 < samples.size() ? samples[k + 1] : samples.back();
    out.push_back(static_cast<std::int16_t>(std::clamp(a + (b - a) * frac, -32768.0f, 32767.0f)));
  }
  return out;
}

std::uint32_t block_level(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0;
  std::uint64_t sum = 0;
  // Widened first because the magnitude of -32768 does not fit in 16 bits.
  for (const std::int16_t s : samples) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int32_t>(s)));
  const auto mean = static_cast<float>(sum / samples.size());
  const float level = mean / 3000.0f * 100.0f;
  if (!(level > 0.0f)) return 0;
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(level), 100);
}

}  // namespace wl
