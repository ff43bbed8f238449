#pragma once
// Which protocol a datagram on the shared socket carries, by its first byte (RFC 7983, RFC 5761).
#include <cstdint>
#include <span>

namespace wl::webrtc {

enum class PacketKind { stun, dtls, rtp, rtcp, unknown };

PacketKind classify_packet(std::span<const std::uint8_t> datagram);

}  // namespace wl::webrtc
