#pragma once
// A small RTP media layer over the stack's packet interface: Opus one frame per packet, H.264 access
// units as single NAL unit packets and FU-A fragments (RFC 6184, packetization mode 1), and back again,
// with lost packets reported on the next frame of their stream.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"

namespace wl {

inline constexpr std::size_t kRtpPayloadLimit = 1100;
inline constexpr std::size_t kMaxAccessUnit = 4 * 1024 * 1024;

// Outgoing packets of one stream; the stack sets the SSRC.
class RtpPacketWriter {
 public:
  std::vector<Bytes> audio_packets(std::uint8_t payload_type, std::uint32_t timestamp,
                                   std::span<const std::uint8_t> frame);
  std::vector<Bytes> h264_packets(std::uint8_t payload_type, std::uint32_t timestamp,
                                  std::span<const std::uint8_t> access_unit);

 private:
  Bytes header(std::uint8_t payload_type, std::uint32_t timestamp, bool marker);
  std::uint16_t sequence_ = 0;
};

struct AssembledFrame {
  std::uint8_t payload_type = 0;
  std::uint32_t ssrc = 0;
  Bytes payload;
  bool loss_before = false;
};

// Incoming packets of every stream of one mid, keyed by SSRC.
class RtpFrameAssembler {
 public:
  // One RTP packet (unprotected); a finished frame when this packet completed one.
  std::optional<AssembledFrame> add(std::span<const std::uint8_t> packet, bool video);

 private:
  struct Stream {
    std::optional<std::uint16_t> last_sequence;
    std::uint32_t timestamp = 0;
    Bytes unit;
    bool broken = false;   // this access unit lost a packet
    bool loss = false;     // a loss not yet reported
    bool in_unit = false;
  };
  std::optional<AssembledFrame> add_video(Stream& s, std::uint8_t payload_type, std::uint32_t ssrc,
                                          std::uint32_t timestamp, bool marker, bool gap,
                                          std::span<const std::uint8_t> body);
  std::map<std::uint32_t, Stream> streams_;
};

// A picture loss indication from `sender_ssrc` for `media_ssrc` (RFC 4585).
Bytes picture_loss_indication(std::uint32_t sender_ssrc, std::uint32_t media_ssrc);

}  // namespace wl
