// A peer's RTCP compound packet through the parser and back through the serialisers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "platform/webrtc/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wl::webrtc;
  // Every packet is appended to this one buffer, so the output is itself a compound packet and can
  // go through the parser again.
  wl::Bytes out;
  for (const auto& packet : parse_rtcp_compound(std::span<const std::uint8_t>(data, size))) {
    // A parsed packet holds one alternative of the variant, so at most one of these branches
    // writes for it.
    if (auto* p = std::get_if<SenderReport>(&packet)) append_sender_report(out, *p);
    if (auto* p = std::get_if<ReceiverReport>(&packet)) append_receiver_report(out, *p);
    if (auto* p = std::get_if<Nack>(&packet)) append_nack(out, *p);
    if (auto* p = std::get_if<PictureLoss>(&packet)) append_picture_loss(out, *p);
    if (auto* p = std::get_if<FullIntraRequest>(&packet)) append_full_intra_request(out, *p);
    if (auto* p = std::get_if<Remb>(&packet)) append_remb(out, *p);
    if (auto* p = std::get_if<TransportFeedback>(&packet)) (void)append_transport_feedback(out, *p);
  }
  (void)parse_rtcp_compound(out);
  // The second parse is not compared with the first; reaching this point without a crash is the
  // whole check.
  return 0;
}
