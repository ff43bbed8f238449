#include <cstdint>
#include <span>
#include <string>

#include "wire/wire_message.h"

namespace wl {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Allowed range of the second byte of a sequence starting with `lead`; later bytes are 0x80..0xBF.
struct SequenceShape {
  int length = 0;  // 0: the lead byte is never valid
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
};

SequenceShape shape_of(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// Number of bytes of the valid sequence at `at`, or 0 with `consumed` set to the invalid prefix to replace.
std::size_t valid_sequence_length(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& consumed) {
  const SequenceShape shape = shape_of(bytes[at]);
  consumed = 1;
  if (shape.length == 0) return 0;
  for (int i = 1; i < shape.length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const std::uint8_t b = bytes[at + i];
    const std::uint8_t low = i == 1 ? shape.second_low : 0x80;
    const std::uint8_t high = i == 1 ? shape.second_high : 0xBF;
    if (b < low || b > high) return 0;
    consumed = static_cast<std::size_t>(i) + 1;
  }
  return static_cast<std::size_t>(shape.length);
}

}  // namespace

std::string utf8_with_replacement(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] < 0x80) {
      out.push_back(static_cast<char>(bytes[at]));
      ++at;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t length = valid_sequence_length(bytes, at, consumed);
    if (length == 0) {
      out += kReplacement;
      at += consumed;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + at), length);
      at += length;
    }
  }
  return out;
}

}  // namespace wl
