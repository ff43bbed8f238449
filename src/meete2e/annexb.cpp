#include "meete2e/annexb.h"

namespace wl {

namespace {

// Length of the start code at `j` (3 or 4), or 0.
std::size_t start_code_at(std::span<const std::uint8_t> data, std::size_t j) {
  if (data[j] != 0 || data[j + 1] != 0) return 0;
  if (data[j + 2] == 1) return 3;
  if (data[j + 2] == 0 && j + 4 <= data.size() && data[j + 3] == 1) return 4;
  return 0;
}

}  // namespace

std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> data) {
  std::vector<NalUnit> units;
  if (data.size() < 3) return units;
  std::size_t j = 0;
  while (j + 3 <= data.size()) {
    const std::size_t length = start_code_at(data, j);
    if (length == 0) {
      ++j;
      continue;
    }
    if (!units.empty()) units.back().end = j;
    units.push_back({j, j + length, data.size()});
    j += length;
  }
  return units;
}

unsigned append_escaped(std::span<const std::uint8_t> body, unsigned zeros_before, Bytes& out) {
  unsigned zeros = zeros_before;
  for (const std::uint8_t byte : body) {
    if (zeros >= 2 && byte <= 0x03) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return zeros;
}

Bytes unescaped(std::span<const std::uint8_t> payload, unsigned zeros_before) {
  Bytes body;
  body.reserve(payload.size());
  unsigned zeros = zeros_before;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const std::uint8_t byte = payload[i];
    if (zeros >= 2 && byte == 0x03 && i + 1 < payload.size() && payload[i + 1] <= 0x03) {
      zeros = 0;
      continue;
    }
    body.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return body;
}

}  // namespace wl
