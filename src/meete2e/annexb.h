#pragma once
// Annex B byte streams as the sealed H.264 format needs them: finding the NAL units behind their start
// codes, and the emulation prevention that keeps a sealed body from looking like a start code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/text.h"

namespace wl {

// One NAL unit: its start code begins at `start`, its one-byte header is at `header` (== `end` for a start
// code that ends the data), and the unit runs up to, not including, `end`.
struct NalUnit {
  std::size_t start = 0;
  std::size_t header = 0;
  std::size_t end = 0;

  bool operator==(const NalUnit&) const = default;
};

// The first start code at a position wins, so zeros in front of a start code stay with the previous unit.
// Bytes before the first start code belong to no unit.
std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> data);

// Appends `body` to `out`, writing 0x03 in front of any byte below 0x04 that follows two zeros.
// `zeros_before` is the number of zero bytes that immediately precede the body in the stream; the result is
// the count after it, so that a body written in pieces escapes as one.
unsigned append_escaped(std::span<const std::uint8_t> body, unsigned zeros_before, Bytes& out);

// The inverse of append_escaped, with the same count of zeros in front.
Bytes unescaped(std::span<const std::uint8_t> payload, unsigned zeros_before);

}  // namespace wl
