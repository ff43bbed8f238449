// The first look at every datagram of the media socket, and the RTP header fields read after unprotecting.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/webrtc/demux.h"
#include "platform/webrtc/rtp_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> datagram(data, size);
  if (wl::webrtc::classify_packet(datagram) == wl::webrtc::PacketKind::rtp) {
    (void)wl::webrtc::read_rtp_header(datagram, 4);
    (void)wl::webrtc::read_rtp_header(datagram, 200);
  }
  return 0;
}
