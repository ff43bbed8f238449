// Transport-wide feedback from a peer, parsed and fed to the send estimator after a run of sent packets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/webrtc/congestion.h"
#include "platform/webrtc/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wl::webrtc;
  BandwidthEstimator estimator(EstimatorSettings{});
  Instant now{std::chrono::seconds(100)};
  for (std::uint16_t s = 0; s < 300; ++s) estimator.on_packet_sent(s, 1000, now + Milliseconds(s));
  auto feedback = parse_transport_feedback(std::span<const std::uint8_t>(data, size));
  if (feedback) {
    estimator.on_feedback(*feedback, now + Milliseconds(400));
    wl::Bytes out;
    (void)append_transport_feedback(out, *feedback);
  }
  (void)estimator.estimate();
  return 0;
}
