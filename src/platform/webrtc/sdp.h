#pragma once
// SDP (RFC 8866) as the stack speaks it: one BUNDLE group, rtcp-mux, one ufrag/pwd and fingerprint. The
// parser ignores lines it does not know; what it cannot read gives an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/result.h"
#include "platform/webrtc/codec_table.h"

namespace wl::webrtc {

inline constexpr std::size_t kMaxMediaSections = 64;
inline constexpr std::size_t kMaxRemoteCandidates = 32;
inline constexpr std::size_t kMaxSdpBytes = 256 * 1024;

enum class Direction { sendrecv, sendonly, recvonly, inactive };
enum class SetupRole { actpass, active, passive };

struct SdpCandidate {
  std::string foundation;
  std::uint32_t priority = 0;
  boost::asio::ip::udp::endpoint address;
  std::string type;  // "host", "srflx", "prflx"
};

struct SdpMedia {
  std::string kind_text;  // "audio", "video" or what the other side wrote ("application")
  MediaKind kind = MediaKind::audio;
  bool usable = true;  // false for kinds we do not carry and for port 0
  std::uint16_t port = 9;
  std::string protocol = "UDP/TLS/RTP/SAVPF";
  std::string mid;
  Direction direction = Direction::sendrecv;
  std::vector<CodecEntry> codecs;  // in m-line order; retransmission folded into rtx_payload_type
  std::vector<HeaderExtension> extensions;
  bool rtcp_mux = false;
  bool rtcp_rsize = false;
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint;  // "sha-256" value: upper-case hex pairs joined by colons
  SetupRole setup = SetupRole::actpass;
  std::vector<SdpCandidate> candidates;
  std::vector<std::uint32_t> ssrcs;  // first the media stream, then its retransmission stream
  std::string msid;                  // "stream track"
  std::string cname;
};

struct SessionDescription {
  std::uint64_t session_id = 0;
  std::uint64_t version = 2;
  bool ice_lite = false;
  std::vector<std::string> bundle;
  std::vector<SdpMedia> media;
};

Result<SessionDescription> parse_sdp(std::string_view text);
std::string render_sdp(const SessionDescription& description);

const char* direction_text(Direction direction);
// The direction an answer gives to an offered one when we may send (sendonly becomes recvonly, ...).
Direction answer_direction(Direction offered, bool we_send);

}  // namespace wl::webrtc
