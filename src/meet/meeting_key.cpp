/*
 * Turns a meeting secret into its link-friendly key text and back, and draws new secrets. Both
 * directions work through a 24-bit group that stands for three bytes or four characters, with a
 * shorter group at the end.
 */
#include "meet/meeting_key.h"

#include <cstring>
#include <vector>

#include "base/text.h"

namespace wl {
namespace {
constexpr const char* kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
  // strchr also finds the terminating zero, so without this test a NUL character would count as
  // value 64.
  const char* found = c ? std::strchr(kUrlAlphabet, c) : nullptr;
  return found ? static_cast<int>(found - kUrlAlphabet) : -1;
}
}  // namespace

std::string encode_key_base64url(const MeetingKeyBytes& secret) {
  std::string out;
  for (std::size_t i = 0; i < secret.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(secret[i]) << 16;
    if (i + 1 < secret.size()) group |= static_cast<std::uint32_t>(secret[i + 1]) << 8;
    if (i + 2 < secret.size()) group |= secret[i + 2];
    // A group of n bytes needs n + 1 characters. 32 bytes make ten full groups (40 characters) and
    // a rest of two bytes (3 characters), 43 in all.
    std::size_t chars = std::min<std::size_t>(4, (secret.size() - i) + 1);
    for (std::size_t j = 0; j < chars; ++j) out += kUrlAlphabet[group >> (18 - 6 * j) & 63];
  }
  return out;
}

std::optional<MeetingKeyBytes> decode_key_base64url(std::string_view text) {
  std::string chars;
  for (char c : trim(text)) {
    if (c != '=') chars += c;
  }
  // A single character left over carries just 6 bits, too few for a byte.
  if (chars.empty() || chars.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    std::size_t group_size = std::min<std::size_t>(4, chars.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int v = j < group_size ? value_of(chars[i + j]) : 0;
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // n characters yield n - 1 bytes, so 43 characters give 30 + 2 = 32. The two lowest bits of
    // the last character are dropped unchecked.
    for (std::size_t k = 0; k + 1 < group_size; ++k) bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  if (bytes.size() != kMeetingKeyBytes) return std::nullopt;
  MeetingKeyBytes secret{std::span<const std::uint8_t, kMeetingKeyBytes>(bytes.data(), kMeetingKeyBytes)};
  wipe_memory(bytes.data(), bytes.size());
  return secret;
}

MeetingKeyBytes new_meeting_secret() {
  MeetingKeyBytes secret;
  random_fill(secret.span());
  return secret;
}

}  // namespace wl
