#pragma once
// The few RTP header fields (RFC 3550, RFC 8285 extensions) the stack reads to map a packet to its media.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace wl::webrtc {

struct RtpHeaderView {
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t ssrc = 0;
  std::optional<std::string> mid;  // from the mid header extension when its id is given
};

std::optional<RtpHeaderView> read_rtp_header(std::span<const std::uint8_t> packet, std::uint8_t mid_extension_id);

}  // namespace wl::webrtc
