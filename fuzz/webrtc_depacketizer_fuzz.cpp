// Peer RTP through the depacketising path: packet parsing, the reorder buffer and the H.264 assembler.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/webrtc/h264_rtp.h"
#include "platform/webrtc/reorder_buffer.h"
#include "platform/webrtc/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wl::webrtc;
  ReorderBuffer reorder(ReorderSettings{Milliseconds(30), 64, true, 3});
  H264Assembler assembler;
  Instant now{};
  std::span<const std::uint8_t> rest(data, size);
  // The input is a sequence of packets, each preceded by its length (one byte).
  while (!rest.empty()) {
    std::size_t n = std::min<std::size_t>(rest[0], rest.size() - 1);
    auto packet = rest.subspan(1, n);
    rest = rest.subspan(1 + n);
    now += Milliseconds(7);
    if (auto p = parse_rtp(packet)) {
      (void)serialize_rtp(*p);
      reorder.insert(std::move(*p), now);
    }
    (void)reorder.due_nacks(now, Milliseconds(10));
    while (auto ready = reorder.pop(now))
      (void)assembler.push(ready->packet.payload, ready->packet.timestamp, ready->packet.marker, ready->after_gap);
  }
  (void)split_annex_b(std::span<const std::uint8_t>(data, size));
  return 0;
}
