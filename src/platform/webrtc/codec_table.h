#pragma once
// The session's codec set and RTP header extensions, in offer order. The order decides which entry of a
// negotiation wins: the first entry of ours that the other side also knows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wl::webrtc {

enum class MediaKind { audio, video };

struct CodecEntry {
  MediaKind kind = MediaKind::audio;
  std::string name;  // "opus", "H264", "VP8", ...
  std::uint8_t payload_type = 0;
  std::optional<std::uint8_t> rtx_payload_type;
  std::uint32_t clock_rate = 90000;
  std::uint8_t channels = 0;  // 0 when the SDP names none
  std::string fmtp;           // format parameters as written on the a=fmtp line
  std::vector<std::string> feedback;  // rtcp-fb values
};

struct HeaderExtension {
  MediaKind kind = MediaKind::audio;
  std::uint8_t id = 0;
  std::string uri;
};

inline constexpr const char* kMidExtensionUri = "urn:ietf:params:rtp-hdrext:sdes:mid";

// Opus, VP8, seven H.264 profiles and modes, H.265, two VP9 profiles, AV1.
const std::vector<CodecEntry>& standard_codecs();
// mid, abs-send-time, transport-wide-cc (video and audio), audio level.
const std::vector<HeaderExtension>& standard_header_extensions();

// Whether two entries describe the same codec (name, clock, channels, and the format parameters that set
// it apart: H.264 profile and packetization mode, VP9 profile).
bool same_codec(const CodecEntry& ours, const CodecEntry& theirs);

// The value of one key of a "k=v;k=v" parameter text, empty when absent.
std::string fmtp_value(const std::string& fmtp, const std::string& key);

}  // namespace wl::webrtc
