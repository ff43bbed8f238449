/*
 * Converts RTP packets between wire bytes and RtpPacket, and encodes values for header extensions.
 * parse_rtp moves one offset over the fixed header, CSRC list and extension block, then takes what
 * remains, less padding, as the payload. serialize_rtp writes only the one-byte extension form and
 * neither CSRCs nor padding, so a parsed packet need not come back byte for byte.
 */
#include "platform/webrtc/rtp_packet.h"

namespace wl::webrtc {
namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(u16(b, at)) << 16) | u16(b, at + 2);
}
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

void read_extensions(std::span<const std::uint8_t> block, bool one_byte, std::map<std::uint8_t, Bytes>& out) {
  std::size_t at = 0;
  while (at < block.size()) {
    if (block[at] == 0) {
      ++at;
      continue;
    }
    std::uint8_t id = 0;
    std::size_t size = 0;
    if (one_byte) {
      id = block[at] >> 4;
      // Id 15 ends the block in the one-byte form; elements already read are kept.
      if (id == 15) return;
      size = (block[at] & 15) + 1u;
      ++at;
    } else {
      if (at + 2 > block.size()) return;
      id = block[at];
      size = block[at + 1];
      at += 2;
    }
    if (size > block.size() - at) return;
    // A repeated id replaces the earlier value.
    out[id] = Bytes(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
}

}  // namespace

std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> p) {
  if (p.size() < 12 || (p[0] >> 6) != 2) return std::nullopt;
  RtpPacket r;
  r.marker = (p[1] & 0x80) != 0;
  r.payload_type = p[1] & 0x7F;
  r.sequence = u16(p, 2);
  r.timestamp = u32(p, 4);
  r.ssrc = u32(p, 8);
  // Each CSRC takes 4 bytes: a count of 2 puts the next part at byte 20. The entries are skipped,
  // not kept.
  std::size_t at = 12 + 4 * static_cast<std::size_t>(p[0] & 15);
  if (at > p.size()) return std::nullopt;
  if (p[0] & 0x10) {
    if (p.size() - at < 4) return std::nullopt;
    std::uint16_t profile = u16(p, at);
    std::size_t words = u16(p, at + 2);
    if (words * 4 > p.size() - at - 4) return std::nullopt;
    auto block = p.subspan(at + 4, words * 4);
    if (profile == 0xBEDE) read_extensions(block, true, r.extensions);
    else if ((profile & 0xFFF0) == 0x1000) read_extensions(block, false, r.extensions);
    // Moves on even for an unknown profile, so its block never ends up in the payload.
    at += 4 + words * 4;
  }
  std::size_t end = p.size();
  if (p[0] & 0x20) {
    std::size_t padding = p[end - 1];
    // The last byte counts all padding, itself included. It may use up everything after the
    // headers, leaving an empty payload, but not reach into them.
    if (padding == 0 || padding > end - at) return std::nullopt;
    end -= padding;
  }
  r.payload.assign(p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(end));
  return r;
}

Bytes serialize_rtp(const RtpPacket& r) {
  Bytes block;
  for (const auto& [id, value] : r.extensions) {
    // The one-byte form has room for ids 1 to 14 and 1 to 16 bytes of data; other extensions are
    // left out of the packet without an error.
    if (id < 1 || id > 14 || value.empty() || value.size() > 16) continue;
    block.push_back(static_cast<std::uint8_t>((id << 4) | (value.size() - 1)));
    block.insert(block.end(), value.begin(), value.end());
  }
  while (block.size() % 4) block.push_back(0);
  Bytes out;
  // 12 bytes of fixed header plus 4 of extension header.
  out.reserve(16 + block.size() + r.payload.size());
  out.push_back(static_cast<std::uint8_t>(0x80 | (block.empty() ? 0 : 0x10)));
  out.push_back(static_cast<std::uint8_t>((r.marker ? 0x80 : 0) | (r.payload_type & 0x7F)));
  put16(out, r.sequence);
  put32(out, r.timestamp);
  put32(out, r.ssrc);
  if (!block.empty()) {
    put16(out, 0xBEDE);
    // The length is in words, which the zero padding above makes exact; readers skip those zeros.
    put16(out, static_cast<std::uint16_t>(block.size() / 4));
    out.insert(out.end(), block.begin(), block.end());
  }
  out.insert(out.end(), r.payload.begin(), r.payload.end());
  return out;
}

Bytes abs_send_time_value(std::uint64_t microseconds) {
  // 6.18 fixed point seconds: (us << 18) / 1e6, modulo 64 s.
  std::uint32_t v = static_cast<std::uint32_t>(((microseconds << 18) / 1'000'000) & 0xFFFFFF);
  // 1500000 us, or 1.5 s, becomes 0x060000 and goes out as 06 00 00.
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes u16_value(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

std::optional<std::uint16_t> read_u16_value(const Bytes& value) {
  // Other sizes are refused, so an empty or longer value is not misread.
  if (value.size() != 2) return std::nullopt;
  return static_cast<std::uint16_t>((value[0] << 8) | value[1]);
}

}  // namespace wl::webrtc
