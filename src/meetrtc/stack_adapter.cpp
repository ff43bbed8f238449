#include "meetrtc/stack_adapter.h"

namespace wl {

std::optional<webrtc::MediaKind> StackAdapter::media_kind(const std::string& mid) const {
  const webrtc::MediaInfo* info = session_.media(mid);
  if (!info) return std::nullopt;
  return info->kind;
}

std::vector<std::uint8_t> StackAdapter::media_payload_types(const std::string& mid) const {
  const webrtc::MediaInfo* info = session_.media(mid);
  return info ? info->payload_types : std::vector<std::uint8_t>{};
}

bool StackAdapter::has_writer(const std::string& mid) const {
  return session_.is_alive() && session_.media(mid) != nullptr && session_.ssrc_of(mid) != 0;
}

Status StackAdapter::write(const std::string& mid, const MediaWrite& write, std::span<const std::uint8_t> payload) {
  const webrtc::MediaInfo* info = session_.media(mid);
  if (!info) return fail("kein Medium " + mid);
  RtpPacketWriter& writer = writers_[mid];
  const auto timestamp = static_cast<std::uint32_t>(write.media_time);
  if (info->kind == webrtc::MediaKind::video && payload.size() > kMaxAccessUnit) {
    return fail("Zugriffseinheit zu gross");
  }
  auto packets = info->kind == webrtc::MediaKind::audio ? writer.audio_packets(write.payload_type, timestamp, payload)
                                                       : writer.h264_packets(write.payload_type, timestamp, payload);
  for (auto& packet : packets) {
    if (auto sent = session_.send_rtp(mid, std::move(packet)); !sent) return sent;
  }
  return {};
}

void StackAdapter::request_key_frame(const std::string& mid, std::uint32_t ssrc) {
  std::uint32_t own = session_.ssrc_of(mid);
  (void)session_.send_rtcp(picture_loss_indication(own == 0 ? 1 : own, ssrc));
}

std::optional<ReceivedMedia> StackAdapter::take_packet(const webrtc::MediaDataEvent& event) {
  if (event.rtcp || event.mid.empty()) return std::nullopt;
  const bool video = event.mid != "0" && media_kind(event.mid) == webrtc::MediaKind::video;
  auto frame = assemblers_[event.mid].add(event.packet, video);
  if (!frame) return std::nullopt;
  return ReceivedMedia{event.mid, frame->payload_type, frame->ssrc, std::move(frame->payload), frame->loss_before};
}

}  // namespace wl
