/*
 * Implements StackPort by forwarding to a MediaStack, with one-line queries answered inline and
 * the calls that convert types defined in the source file.
 */
#pragma once
// The send and receive steps' view of the stack: the StackPort operations on one webrtc::MediaStack.
#include <string>

#include "meetrtc/receive_path.h"
#include "meetrtc/stack_port.h"
#include "platform/webrtc/media_stack.h"

namespace wl {

class StackAdapter final : public StackPort {
 public:
  explicit StackAdapter(webrtc::MediaStack& stack) : stack_(stack) {}

  bool is_alive() const override { return stack_.is_alive(); }
  std::optional<webrtc::MediaKind> media_kind(const std::string& mid) const override;
  std::vector<std::uint8_t> media_payload_types(const std::string& mid) const override;
  const std::vector<webrtc::CodecEntry>& codec_table() const override { return stack_.session().codec_table(); }
  bool has_writer(const std::string& mid) const override { return stack_.has_writer(mid); }
  Status write(const std::string& mid, const MediaWrite& write, std::span<const std::uint8_t> payload) override;
  void request_key_frame(const std::string& mid, std::uint32_t ssrc) override;

 private:
  // Held by reference and not owned, so the stack must outlive the adapter.
  webrtc::MediaStack& stack_;
};

// Takes the frame by value because its mid and payload are moved into the result; a caller that is
// done with the frame can move it in.
ReceivedMedia received_media(webrtc::ReceivedFrame frame);

}  // namespace wl
