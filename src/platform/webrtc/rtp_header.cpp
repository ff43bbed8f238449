/*
 * Reads the routing fields of an RTP packet without copying its payload. read_rtp_header checks
 * the fixed header, steps over the CSRC list and, if an extension id is given, has find_extension
 * search the extension block for the mid. A short or inconsistent header yields nothing, while a
 * mid that cannot be found only leaves that field empty.
 */
#include "platform/webrtc/rtp_header.h"

namespace wl::webrtc {
namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::optional<std::string> find_extension(std::span<const std::uint8_t> block, bool one_byte, std::uint8_t wanted) {
  std::size_t at = 0;
  while (at < block.size()) {
    std::uint8_t id = 0;
    std::size_t size = 0;
    if (one_byte) {
      if (block[at] == 0) { ++at; continue; }
      id = block[at] >> 4;
      if (id == 15) break;
      // The low four bits hold the length minus one: 0x32 is id 3 with 3 bytes.
      size = (block[at] & 15) + 1;
      ++at;
    } else {
      if (block[at] == 0) { ++at; continue; }
      if (at + 2 > block.size()) break;
      id = block[at];
      size = block[at + 1];
      at += 2;
    }
    if (size > block.size() - at) break;
    if (id == wanted) return std::string(block.begin() + static_cast<std::ptrdiff_t>(at),
                                         block.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RtpHeaderView> read_rtp_header(std::span<const std::uint8_t> p, std::uint8_t mid_extension_id) {
  if (p.size() < 12 || (p[0] >> 6) != 2) return std::nullopt;
  RtpHeaderView h;
  h.payload_type = p[1] & 0x7F;
  h.sequence = u16(p, 2);
  h.ssrc = (static_cast<std::uint32_t>(u16(p, 8)) << 16) | u16(p, 10);
  std::size_t at = 12 + 4 * static_cast<std::size_t>(p[0] & 15);
  // Keeps the subtractions below from wrapping.
  if (at > p.size()) return std::nullopt;
  // With id 0 the extension block is not examined, so its length is not checked either.
  if ((p[0] & 0x10) && mid_extension_id != 0) {
    if (p.size() - at < 4) return std::nullopt;
    std::uint16_t profile = u16(p, at);
    std::size_t words = u16(p, at + 2);
    if (words * 4 > p.size() - at - 4) return std::nullopt;
    auto block = p.subspan(at + 4, words * 4);
    if (profile == 0xBEDE) h.mid = find_extension(block, true, mid_extension_id);
    else if ((profile & 0xFFF0) == 0x1000) h.mid = find_extension(block, false, mid_extension_id);
  }
  return h;
}

}  // namespace wl::webrtc
