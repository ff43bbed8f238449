#pragma once
// The operations of the WebRTC stack that the send and receive steps use, behind one small interface so
// that the steps can be driven by a recording stand-in as well as by the real session.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/webrtc/codec_table.h"

namespace wl {

struct MediaWrite {
  std::uint8_t payload_type = 0;
  std::chrono::steady_clock::time_point wall_clock;
  std::uint64_t media_time = 0;
  std::uint32_t clock_rate = 0;
  std::optional<std::uint8_t> audio_level;  // -dBov of the frame before encoding, audio only
};

class StackPort {
 public:
  virtual ~StackPort() = default;
  virtual bool is_alive() const = 0;
  // The media of a mid: its kind and the payload types negotiated for it; none when the session has none.
  virtual std::optional<webrtc::MediaKind> media_kind(const std::string& mid) const = 0;
  virtual std::vector<std::uint8_t> media_payload_types(const std::string& mid) const = 0;
  virtual const std::vector<webrtc::CodecEntry>& codec_table() const = 0;
  virtual bool has_writer(const std::string& mid) const = 0;
  virtual Status write(const std::string& mid, const MediaWrite& write, std::span<const std::uint8_t> payload) = 0;
  virtual void request_key_frame(const std::string& mid, std::uint32_t ssrc) = 0;
};

}  // namespace wl
