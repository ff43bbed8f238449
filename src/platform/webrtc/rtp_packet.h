#pragma once
// Whole RTP packets (RFC 3550) with one-byte header extensions (RFC 8285): what the media layer writes
// and reads. Two-byte extension blocks are read too; padding is stripped.
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "base/text.h"

namespace wl::webrtc {

struct RtpPacket {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::map<std::uint8_t, Bytes> extensions;  // id -> value
  Bytes payload;
};

std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> packet);
// One-byte extensions when all ids are 1..14 and values 1..16 bytes long; others are left out.
Bytes serialize_rtp(const RtpPacket& packet);

// abs-send-time: seconds in 6.18 fixed point, 24 bits.
Bytes abs_send_time_value(std::uint64_t microseconds);
Bytes u16_value(std::uint16_t v);
std::optional<std::uint16_t> read_u16_value(const Bytes& value);

}  // namespace wl::webrtc
