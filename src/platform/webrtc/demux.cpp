/*
 * Sorts datagrams by first byte and minimum length, so one too short for its protocol counts as
 * unknown.
 */
#include "platform/webrtc/demux.h"

namespace wl::webrtc {

PacketKind classify_packet(std::span<const std::uint8_t> d) {
  if (d.empty()) return PacketKind::unknown;
  std::uint8_t first = d[0];
  if (first <= 3) return d.size() >= 20 ? PacketKind::stun : PacketKind::unknown;
  if (first >= 20 && first <= 63) return d.size() >= 13 ? PacketKind::dtls : PacketKind::unknown;
  if (first >= 128 && first <= 191) {
    if (d.size() < 8) return PacketKind::unknown;
    // Masking removes RTP's marker bit; RTCP type 200 becomes 72, inside the range 64 to 95.
    std::uint8_t type = d[1] & 0x7F;
    if (type >= 64 && type <= 95) return PacketKind::rtcp;  // RTCP packet types 192..223
    return d.size() >= 12 ? PacketKind::rtp : PacketKind::unknown;
  }
  return PacketKind::unknown;
}

}  // namespace wl::webrtc
