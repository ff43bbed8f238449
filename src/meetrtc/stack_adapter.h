#pragma once
// The loop's view of one stack session: the StackPort operations on webrtc::Session, with an RTP writer
// and a frame assembler per mid.
#include <map>
#include <memory>
#include <string>

#include "meetrtc/receive_path.h"
#include "meetrtc/rtp_media.h"
#include "meetrtc/stack_port.h"
#include "platform/webrtc/webrtc_session.h"

namespace wl {

class StackAdapter final : public StackPort {
 public:
  explicit StackAdapter(webrtc::Session& session) : session_(session) {}

  bool is_alive() const override { return session_.is_alive(); }
  std::optional<webrtc::MediaKind> media_kind(const std::string& mid) const override;
  std::vector<std::uint8_t> media_payload_types(const std::string& mid) const override;
  const std::vector<webrtc::CodecEntry>& codec_table() const override { return session_.codec_table(); }
  bool has_writer(const std::string& mid) const override;
  Status write(const std::string& mid, const MediaWrite& write, std::span<const std::uint8_t> payload) override;
  void request_key_frame(const std::string& mid, std::uint32_t ssrc) override;

  // The finished frame a received RTP packet completes, if any; RTCP and strays give none.
  std::optional<ReceivedMedia> take_packet(const webrtc::MediaDataEvent& event);

 private:
  webrtc::Session& session_;
  std::map<std::string, RtpPacketWriter> writers_;
  std::map<std::string, RtpFrameAssembler> assemblers_;
};

}  // namespace wl
