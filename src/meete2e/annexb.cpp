/*
 * Cuts an H.264 Annex B byte stream into NAL units and adds or removes the 03 bytes that keep
 * start codes from appearing inside them. Both escape directions carry a count of the zeros just
 * passed, which the caller can seed, so a body may follow bytes handled earlier. Stretches without
 * a zero are copied in one go.
 */
#include "meete2e/annexb.h"

#include <cstring>

namespace wl {

namespace {

// Length of the start code at `j` (3 or 4), or 0.
std::size_t start_code_at(std::span<const std::uint8_t> data, std::size_t j) {
  // The caller guarantees three readable bytes from `j`; the fourth is checked below.
  if (data[j] != 0 || data[j + 1] != 0) return 0;
  if (data[j + 2] == 1) return 3;
  if (data[j + 2] == 0 && j + 4 <= data.size() && data[j + 3] == 1) return 4;
  return 0;
}

// Runs without a zero cannot need or hold an escape; they are copied whole.
std::size_t next_zero(const std::uint8_t* p, std::size_t from, std::size_t size) {
  const void* zero = std::memchr(p + from, 0, size - from);
  return zero == nullptr ? size : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p);
}

}  // namespace

// Each unit gets the offsets of its start code, its payload and its end. 00 00 00 01 67 00 00 01
// 68 gives {0, 4, 5} and {5, 8, 9}. Bytes before the first start code belong to no unit.
std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> data) {
  std::vector<NalUnit> units;
  if (data.size() < 3) return units;
  std::size_t j = 0;
  while (j + 3 <= data.size()) {
    if (data[j] != 0) {
      // Only a zero can start a code: skip to the next one a code could still follow.
      const void* zero = std::memchr(data.data() + j, 0, data.size() - 2 - j);
      if (zero == nullptr) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data.data());
      continue;
    }
    const std::size_t length = start_code_at(data, j);
    if (length == 0) {
      ++j;
      continue;
    }
    // A unit ends where the next start code begins; the last one keeps the end of the data.
    if (!units.empty()) units.back().end = j;
    units.push_back({j, j + length, data.size()});
    j += length;
  }
  return units;
}

// Puts a 03 before any byte up to 03 that follows two zeros: 00 00 01 becomes 00 00 03 01. Returns
// the number of zeros at the end, to be passed as `zeros_before` for the next piece.
unsigned append_escaped(std::span<const std::uint8_t> body, unsigned zeros_before, Bytes& out) {
  const std::uint8_t* p = body.data();
  const std::size_t size = body.size();
  unsigned zeros = zeros_before;
  for (std::size_t i = 0; i < size;) {
    if (zeros < 2 && p[i] != 0) {
      const std::size_t stop = next_zero(p, i, size);
      out.insert(out.end(), p + i, p + stop);
      zeros = 0;
      i = stop;
      continue;
    }
    const std::uint8_t byte = p[i++];
    if (zeros >= 2 && byte <= 0x03) {
      out.push_back(0x03);
      // The inserted 03 breaks the run, so counting restarts: four zeros become 00 00 03 00 00.
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return zeros;
}

Bytes unescaped(std::span<const std::uint8_t> payload, unsigned zeros_before) {
  const std::uint8_t* p = payload.data();
  const std::size_t size = payload.size();
  Bytes body;
  body.reserve(size);
  unsigned zeros = zeros_before;
  for (std::size_t i = 0; i < size;) {
    if (zeros < 2 && p[i] != 0) {
      const std::size_t stop = next_zero(p, i, size);
      body.insert(body.end(), p + i, p + stop);
      zeros = 0;
      i = stop;
      continue;
    }
    const std::uint8_t byte = p[i];
    // Only a 03 after two zeros and before a byte up to 03 is dropped. In 00 00 03 04, or as the
    // very last byte, it stays as data.
    if (zeros >= 2 && byte == 0x03 && i + 1 < size && p[i + 1] <= 0x03) {
      zeros = 0;
      ++i;
      continue;
    }
    body.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
    ++i;
  }
  return body;
}

}  // namespace wl
