/*
 * Converts between the meeting's media types and those of the WebRTC stack: a MediaWrite and its
 * payload become one FrameToSend, and a ReceivedFrame becomes a ReceivedMedia. Media lookups go
 * through the session, where an unknown mid yields an empty answer, not an error.
 */
#include "meetrtc/stack_adapter.h"

namespace wl {

std::optional<webrtc::MediaKind> StackAdapter::media_kind(const std::string& mid) const {
  const webrtc::MediaInfo* info = stack_.session().media(mid);
  if (!info) return std::nullopt;
  return info->kind;
}

std::vector<std::uint8_t> StackAdapter::media_payload_types(const std::string& mid) const {
  const webrtc::MediaInfo* info = stack_.session().media(mid);
  return info ? info->payload_types : std::vector<std::uint8_t>{};
}

Status StackAdapter::write(const std::string& mid, const MediaWrite& write, std::span<const std::uint8_t> payload) {
  webrtc::FrameToSend frame;
  frame.payload_type = write.payload_type;
  frame.wall_clock = write.wall_clock;
  frame.media_time = write.media_time;
  frame.clock_rate = write.clock_rate;
  frame.payload = payload;
  frame.audio_level = write.audio_level;
  return stack_.write_frame(mid, frame);
}

void StackAdapter::request_key_frame(const std::string& mid, std::uint32_t ssrc) {
  // A request for a stream that is not being received is dropped, and the stack's result is
  // discarded because the port's method returns nothing.
  if (stack_.has_receive_stream(mid, ssrc)) (void)stack_.request_key_frame(mid, ssrc);
}

ReceivedMedia received_media(webrtc::ReceivedFrame frame) {
  return ReceivedMedia{std::move(frame.mid), frame.payload_type, frame.ssrc, std::move(frame.payload), frame.after_loss};
}

}  // namespace wl
