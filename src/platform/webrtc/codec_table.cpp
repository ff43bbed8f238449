/*
 * Holds the codecs and RTP header extensions a session offers, and decides whether two codec
 * entries mean the same codec. The tables are built on first use and handed out by const
 * reference, so callers share one copy. same_codec reads the parameter text through fmtp_value,
 * whose lowercase results make the comparison ignore case.
 */
#include "platform/webrtc/codec_table.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace wl::webrtc {
namespace {

const std::vector<std::string> kVideoFeedback{"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"};

CodecEntry video(std::string name, std::uint8_t pt, std::uint8_t rtx, std::string fmtp) {
  return CodecEntry{MediaKind::video, std::move(name), pt, rtx, 90000, 0, std::move(fmtp), kVideoFeedback};
}

// Profile "42e01f" with mode 1 gives
// "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", which fmtp_value can
// take apart again.
CodecEntry h264(std::uint8_t pt, std::uint8_t rtx, const char* profile, int mode) {
  return video("H264", pt, rtx,
               "level-asymmetry-allowed=1;packetization-mode=" + std::to_string(mode) +
                   ";profile-level-id=" + profile);
}

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

const std::vector<CodecEntry>& standard_codecs() {
  static const std::vector<CodecEntry> codecs{
      CodecEntry{MediaKind::audio, "opus", 111, std::nullopt, 48000, 2, "minptime=10;useinbandfec=1",
                 {"transport-cc"}},
      video("VP8", 96, 97, ""),
      h264(127, 121, "42001f", 1),
      h264(125, 107, "42001f", 0),
      h264(108, 109, "42e01f", 1),
      h264(124, 120, "42e01f", 0),
      h264(123, 119, "4d001f", 1),
      h264(35, 36, "4d001f", 0),
      h264(114, 115, "64001f", 1),
      video("H265", 102, 103, ""),
      video("VP9", 98, 99, "profile-id=0"),
      video("VP9", 100, 101, "profile-id=2"),
      video("AV1", 45, 46, ""),
  };
  return codecs;
}

const std::vector<HeaderExtension>& standard_header_extensions() {
  static const std::vector<HeaderExtension> extensions{
      {MediaKind::audio, 1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"},
      {MediaKind::audio, 2, "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"},
      {MediaKind::audio, 3, "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"},
      {MediaKind::audio, 4, kMidExtensionUri},
      {MediaKind::video, 2, "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"},
      {MediaKind::video, 3, "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"},
      {MediaKind::video, 4, kMidExtensionUri},
  };
  return extensions;
}

// The first part with a matching key wins, and parts without '=' are skipped. Only the key found
// in the text is lowercased, so the caller must pass a lowercase key. "Profile-Level-ID=42E01F"
// asked for "profile-level-id" gives "42e01f".
std::string fmtp_value(const std::string& fmtp, const std::string& key) {
  for (const auto& part : split(fmtp, ';')) {
    auto eq = part.find('=');
    if (eq == std::string::npos) continue;
    if (lower(trimmed(part.substr(0, eq))) == key) return lower(trimmed(part.substr(eq + 1)));
  }
  return "";
}

// Payload types, RTX and feedback are not compared, since two sides may number the same codec
// differently.
bool same_codec(const CodecEntry& ours, const CodecEntry& theirs) {
  if (ours.kind != theirs.kind || lower(ours.name) != lower(theirs.name) || ours.clock_rate != theirs.clock_rate)
    return false;
  // A channel count of 0 is treated as 1, so 0 matches 1 but not the 2 of our opus entry.
  if (ours.kind == MediaKind::audio && std::max<int>(ours.channels, 1) != std::max<int>(theirs.channels, 1))
    return false;
  std::string name = lower(ours.name);
  if (name == "h264") {
    // Profile (first four hex digits: profile_idc and constraint flags) and mode; the level may differ.
    auto profile = [](const CodecEntry& c) { return fmtp_value(c.fmtp, "profile-level-id").substr(0, 4); };
    auto mode = [](const CodecEntry& c) {
      auto m = fmtp_value(c.fmtp, "packetization-mode");
      return m.empty() ? std::string("0") : m;
    };
    // "42e01f" and "42e034" both shorten to "42e0" and match; "42001f" gives "4200" and does not.
    // An absent mode counts as "0".
    return profile(ours) == profile(theirs) && mode(ours) == mode(theirs);
  }
  if (name == "vp9") {
    auto profile = [](const CodecEntry& c) {
      auto p = fmtp_value(c.fmtp, "profile-id");
      return p.empty() ? std::string("0") : p;
    };
    return profile(ours) == profile(theirs);
  }
  return true;
}

}  // namespace wl::webrtc
