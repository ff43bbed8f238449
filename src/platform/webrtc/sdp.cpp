/*
 * Turns SDP text into a SessionDescription and back. parse_sdp walks the lines once: those before
 * the first m-line set session values, and each m-line opens a section that the attribute lines
 * after it fill. Codec lines may refer to each other in either order, so they gather in
 * PendingCodecs until the section ends and finish_codecs joins them into CodecEntry values. After
 * the last line, sections without their own ICE credentials, fingerprint or setup role take the
 * session's. render_sdp goes the other way and writes the structures in a fixed line order.
 */
#include "platform/webrtc/sdp.h"

#include <charconv>
#include <map>
#include <sstream>

#include "base/text.h"

namespace wl::webrtc {
namespace {

// Splits at runs of spaces, so leading, trailing and doubled spaces yield no empty words and an
// empty text gives an empty vector. Callers check the size before they index.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Accepts the text only if the whole of it is a number that fits T. Empty text, a sign before an
// unsigned number, trailing characters ("90x") and overflow (70000 for a uint16_t) all give
// nullopt.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "a=name:value" → (name, value); "a=flag" → (flag, "").
std::pair<std::string, std::string> attribute(std::string_view body) {
  // Only the first colon splits, so values that contain colons themselves, such as fingerprints,
  // stay whole.
  auto colon = body.find(':');
  if (colon == std::string_view::npos) return {std::string(body), ""};
  return {std::string(body.substr(0, colon)), std::string(body.substr(colon + 1))};
}

// Per-payload-type lines of one m-section, joined after the section ends.
struct PendingCodecs {
  // Payload types as the m-line lists them. It drives finish_codecs: rtpmap, fmtp or feedback
  // lines for a type missing here produce no codec.
  std::vector<std::uint8_t> order;
  std::map<std::uint8_t, std::string> rtpmap;
  std::map<std::uint8_t, std::string> fmtp;
  std::map<std::uint8_t, std::vector<std::string>> feedback;
  // Feedback given for "*" instead of a payload type; finish_codecs appends it to each codec of
  // the section.
  std::vector<std::string> all_feedback;
};

std::optional<Direction> direction_of(const std::string& name) {
  if (name == "sendrecv") return Direction::sendrecv;
  if (name == "sendonly") return Direction::sendonly;
  if (name == "recvonly") return Direction::recvonly;
  if (name == "inactive") return Direction::inactive;
  return std::nullopt;
}

// Reads the words by position: foundation, component, transport, priority, address, port, "typ",
// type. Further words are ignored. A candidate that does not fit gives nullopt and is skipped by
// the caller, so one unusable candidate does not fail the whole description.
std::optional<SdpCandidate> read_candidate(const std::string& value) {
  auto w = words(value);
  if (w.size() < 8 || w[6] != "typ") return std::nullopt;
  std::string transport = w[2];
  for (auto& c : transport) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (w[1] != "1" || transport != "udp") return std::nullopt;  // rtcp-mux: one component; no TCP
  // Relay candidates are left out here, along with unknown types.
  if (w[7] != "host" && w[7] != "srflx" && w[7] != "prflx") return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4(w[4], ec);  // ".local" names and IPv6 do not parse
  auto port = number<std::uint16_t>(w[5]);
  auto priority = number<std::uint32_t>(w[3]);
  if (ec || !port || !priority || *port == 0) return std::nullopt;
  return SdpCandidate{w[0], *priority, boost::asio::ip::udp::endpoint(address, *port), w[7]};
}

// What an error quotes of the other side's text: enough to recognise it, never all of a hostile line.
std::string quoted(std::string_view text) { return std::string(text.substr(0, 80)); }

// Joins the gathered lines in two passes. The first finds which retransmission type serves which
// codec, the second builds the codecs in m-line order. With types 96 and 97, rtpmap 97 "rtx/90000"
// and fmtp 97 "apt=96", the first pass stores rtx_for[96] = 97, and the second emits one codec,
// 96, with rtx_payload_type 97. media.kind must be set before the call.
Status finish_codecs(SdpMedia& media, const PendingCodecs& pending) {
  std::map<std::uint8_t, std::uint8_t> rtx_for;  // primary → rtx
  for (auto pt : pending.order) {
    auto map = pending.rtpmap.find(pt);
    if (map == pending.rtpmap.end() || !map->second.starts_with("rtx/")) continue;
    auto fmtp = pending.fmtp.find(pt);
    if (fmtp == pending.fmtp.end()) continue;  // a retransmission stream without its apt is ignored
    auto apt = number<unsigned>(fmtp_value(fmtp->second, "apt"));
    if (apt && *apt < 128) rtx_for[static_cast<std::uint8_t>(*apt)] = pt;
  }
  for (auto pt : pending.order) {
    CodecEntry codec;
    codec.kind = media.kind;
    codec.payload_type = pt;
    auto map = pending.rtpmap.find(pt);
    // A listed type without an rtpmap line is still kept, with no name set, because static payload
    // types may be used without one. An rtpmap that is present but lacks a readable clock rate
    // fails the whole parse.
    if (map != pending.rtpmap.end()) {
      auto parts = split(map->second, '/');
      if (parts.size() < 2) return fail("rtpmap unlesbar: " + quoted(map->second));
      // Retransmission types never become codecs of their own; one whose apt names no listed codec
      // disappears here.
      if (parts[0] == "rtx") continue;
      codec.name = parts[0];
      auto clock = number<std::uint32_t>(parts[1]);
      if (!clock) return fail("rtpmap unlesbar: " + quoted(map->second));
      codec.clock_rate = *clock;
      // A missing or unreadable channel count both end as "not stated": render_codec leaves out a
      // count of 0.
      if (parts.size() > 2) codec.channels = number<std::uint8_t>(parts[2]).value_or(0);
    }
    if (auto f = pending.fmtp.find(pt); f != pending.fmtp.end()) codec.fmtp = f->second;
    if (auto f = pending.feedback.find(pt); f != pending.feedback.end()) codec.feedback = f->second;
    codec.feedback.insert(codec.feedback.end(), pending.all_feedback.begin(), pending.all_feedback.end());
    if (auto r = rtx_for.find(pt); r != rtx_for.end()) codec.rtx_payload_type = r->second;
    media.codecs.push_back(std::move(codec));
  }
  return {};
}

// Values from before the first m-line. They are held back until the end, when it is known which
// sections brought their own.
struct SessionDefaults {
  std::string ufrag, pwd, fingerprint;
  std::optional<SetupRole> setup;
};

// Reads the first three words: kind, port, protocol. The payload types after them are collected by
// parse_sdp. A port that is not a plain 16-bit number is an error, while port 0 is valid and marks
// the section as refused.
Status read_media_line(SdpMedia& media, const std::string& value) {
  auto w = words(value);
  if (w.size() < 3) return fail("m-Zeile unlesbar: " + quoted(value));
  media.kind_text = w[0];
  auto port = number<std::uint16_t>(w[1]);
  if (!port) return fail("m-Zeile unlesbar: " + quoted(value));
  media.port = *port;
  media.protocol = w[2];
  // Kinds other than video are stored as audio, so kind means something only when usable is true.
  // For "application" the section stays in the list with usable false and its own kind_text, which
  // keeps the positions of the m-lines.
  media.kind = w[0] == "video" ? MediaKind::video : MediaKind::audio;
  media.usable = (w[0] == "audio" || w[0] == "video") && *port != 0 && w[2].find("RTP") != std::string::npos;
  return {};
}

std::optional<SetupRole> setup_of(const std::string& value) {
  if (value == "actpass") return SetupRole::actpass;
  if (value == "active") return SetupRole::active;
  if (value == "passive") return SetupRole::passive;
  return std::nullopt;
}

// Applies one attribute to a section. Unknown names and unreadable values leave the section as it
// was. candidate_count is shared by the sections of one description, so kMaxRemoteCandidates
// limits their sum and not each section.
void read_media_attribute(SdpMedia& media, PendingCodecs& codecs, const std::string& name, const std::string& value,
                          std::size_t& candidate_count) {
  // Splits "111 opus/48000/2" into 111 and "opus/48000/2". RTP payload types have 7 bits, so
  // numbers above 127 are refused; a value without a space gives an empty second part.
  auto pt_of = [](const std::string& v) -> std::optional<std::pair<std::uint8_t, std::string>> {
    auto space = v.find(' ');
    auto pt = number<unsigned>(std::string_view(v).substr(0, space));
    if (!pt || *pt > 127) return std::nullopt;
    return std::pair{static_cast<std::uint8_t>(*pt), space == std::string::npos ? "" : trimmed(v.substr(space + 1))};
  };
  if (name == "mid") media.mid = value;
  else if (auto d = direction_of(name)) media.direction = *d;
  else if (name == "rtcp-mux") media.rtcp_mux = true;
  else if (name == "rtcp-rsize") media.rtcp_rsize = true;
  else if (name == "ice-ufrag") media.ice_ufrag = value;
  else if (name == "ice-pwd") media.ice_pwd = value;
  else if (name == "setup") {
    if (auto s = setup_of(value)) media.setup = *s;
  } else if (name == "fingerprint") {
    auto w = words(value);
    // Other hash algorithms are passed over and leave the fingerprint empty, which Session later
    // refuses. Upper case gives one spelling, since fingerprints are compared as plain strings.
    if (w.size() == 2 && (w[0] == "sha-256" || w[0] == "SHA-256")) {
      media.fingerprint = w[1];
      for (auto& c : media.fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  } else if (name == "candidate") {
    if (auto c = read_candidate(value); c && candidate_count < kMaxRemoteCandidates) {
      media.candidates.push_back(*c);
      ++candidate_count;
    }
  } else if (name == "rtpmap" || name == "fmtp") {
    // A repeated line for the same payload type replaces the earlier one, whereas feedback lines
    // add up.
    if (auto p = pt_of(value)) (name == "rtpmap" ? codecs.rtpmap : codecs.fmtp)[p->first] = p->second;
  } else if (name == "rtcp-fb") {
    if (value.starts_with("* ")) codecs.all_feedback.push_back(trimmed(value.substr(2)));
    else if (auto p = pt_of(value)) codecs.feedback[p->first].push_back(p->second);
  } else if (name == "extmap") {
    auto w = words(value);
    // The id may carry a direction, as in "3/sendonly"; the part before the slash counts. Without
    // a slash, find returns npos and the whole word is taken.
    auto id = w.size() >= 2 ? number<unsigned>(std::string_view(w[0]).substr(0, w[0].find('/'))) : std::nullopt;
    if (id && *id >= 1 && *id <= 255)
      media.extensions.push_back({media.kind, static_cast<std::uint8_t>(*id), w.back()});
  } else if (name == "ssrc") {
    auto w = words(value);
    if (w.empty()) return;
    auto ssrc = number<std::uint32_t>(w[0]);
    if (!ssrc) return;
    // One SSRC usually has several lines (cname, msid), so it is stored at its first appearance
    // only. That keeps the order in which the other side named them, and the limit of 8 bounds the
    // list.
    if (std::find(media.ssrcs.begin(), media.ssrcs.end(), *ssrc) == media.ssrcs.end() && media.ssrcs.size() < 8)
      media.ssrcs.push_back(*ssrc);
    if (w.size() >= 2 && w[1].starts_with("cname:")) media.cname = w[1].substr(6);
  } else if (name == "msid") {
    media.msid = value;
  }
}

}  // namespace

const char* direction_text(Direction direction) {
  switch (direction) {
    case Direction::sendrecv: return "sendrecv";
    case Direction::sendonly: return "sendonly";
    case Direction::recvonly: return "recvonly";
    case Direction::inactive: return "inactive";
  }
  return "inactive";
}

// Mirrors the offer from our side: we receive only what the other side sends, and send only if it
// receives and we_send is true. An offered recvonly without we_send leaves nothing to do and
// becomes inactive.
Direction answer_direction(Direction offered, bool we_send) {
  switch (offered) {
    case Direction::sendrecv: return we_send ? Direction::sendrecv : Direction::recvonly;
    case Direction::sendonly: return Direction::recvonly;
    case Direction::recvonly: return we_send ? Direction::sendonly : Direction::inactive;
    case Direction::inactive: return Direction::inactive;
  }
  return Direction::inactive;
}

Result<SessionDescription> parse_sdp(std::string_view text) {
  if (text.size() > kMaxSdpBytes) return fail("SDP zu gross");
  SessionDescription description;
  SessionDefaults defaults;
  PendingCodecs codecs;
  std::size_t candidate_count = 0;
  bool seen_version = false;
  SdpMedia* media = nullptr;
  // Ends the open section and empties codecs, so that payload types of one section do not leak
  // into the next. Before the first m-line there is nothing to close and it succeeds.
  auto close_media = [&]() -> Status {
    if (!media) return {};
    auto s = finish_codecs(*media, codecs);
    codecs = PendingCodecs{};
    return s;
  };
  for (auto& raw : split(text, '\n')) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=') return fail("SDP-Zeile unlesbar: " + quoted(line));
    char type = line[0];
    std::string body(line.substr(2));
    // The first line that is not empty must be exactly "v=0"; this turns away text that is no SDP
    // before anything is stored.
    if (!seen_version) {
      if (type != 'v' || body != "0") return fail("SDP beginnt nicht mit v=0");
      seen_version = true;
      continue;
    }
    if (type == 'o' && !media) {
      auto w = words(body);
      if (w.size() >= 3) {
        description.session_id = number<std::uint64_t>(w[1]).value_or(0);
        description.version = number<std::uint64_t>(w[2]).value_or(0);
      }
    } else if (type == 'm') {
      // Must come before emplace_back: media points into the vector, and growing it may move the
      // sections. The pointer is taken anew right after.
      if (auto s = close_media(); !s) return s.error();
      if (description.media.size() == kMaxMediaSections) return fail("zu viele Medien im SDP");
      description.media.emplace_back();
      media = &description.media.back();
      if (auto s = read_media_line(*media, body); !s) return s.error();
      // Payload types start at the fourth word. Words that are no number below 128, such as the
      // format name of a data channel, are skipped.
      for (std::size_t i = 3, n = words(body).size(); i < n; ++i) {
        auto pt = number<unsigned>(words(body)[i]);
        if (pt && *pt < 128) codecs.order.push_back(static_cast<std::uint8_t>(*pt));
      }
    } else if (type == 'a') {
      auto [name, value] = attribute(body);
      if (!media) {
        if (name == "group" && value.starts_with("BUNDLE")) {
          auto w = words(value);
          // The first word is "BUNDLE" itself, the rest are mids. A second such line replaces the
          // list.
          description.bundle.assign(w.begin() + 1, w.end());
        } else if (name == "ice-lite") description.ice_lite = true;
        else if (name == "ice-ufrag") defaults.ufrag = value;
        else if (name == "ice-pwd") defaults.pwd = value;
        else if (name == "setup") defaults.setup = setup_of(value);
        else if (name == "fingerprint") {
          // A throwaway section lets the session-level fingerprint go through the same algorithm
          // check and upper-casing as one inside a section.
          SdpMedia probe;
          read_media_attribute(probe, codecs, name, value, candidate_count);
          defaults.fingerprint = probe.fingerprint;
        }
        continue;
      }
      read_media_attribute(*media, codecs, name, value, candidate_count);
    }
  }
  if (!seen_version) return fail("SDP ist leer");
  if (auto s = close_media(); !s) return s.error();
  // Runs after the last line because a section may state its own values anywhere in its lines. A
  // section's value wins over the session's; for setup, actpass is the initial value and gives way
  // to a session-level role.
  for (auto& m : description.media) {
    if (m.ice_ufrag.empty()) m.ice_ufrag = defaults.ufrag;
    if (m.ice_pwd.empty()) m.ice_pwd = defaults.pwd;
    if (m.fingerprint.empty()) m.fingerprint = defaults.fingerprint;
    if (defaults.setup && m.setup == SetupRole::actpass) m.setup = *defaults.setup;
  }
  return description;
}

namespace {

void render_codec(std::ostringstream& out, const CodecEntry& c) {
  out << "a=rtpmap:" << int(c.payload_type) << ' ' << c.name << '/' << c.clock_rate;
  if (c.channels > 0) out << '/' << int(c.channels);
  out << "\r\n";
  for (const auto& fb : c.feedback) out << "a=rtcp-fb:" << int(c.payload_type) << ' ' << fb << "\r\n";
  if (!c.fmtp.empty()) out << "a=fmtp:" << int(c.payload_type) << ' ' << c.fmtp << "\r\n";
  // Writes the retransmission stream as the two lines that finish_codecs folds back together: for
  // codec 96 with 97, "rtpmap:97 rtx/90000" and "fmtp:97 apt=96".
  if (c.rtx_payload_type) {
    out << "a=rtpmap:" << int(*c.rtx_payload_type) << " rtx/" << c.clock_rate << "\r\n";
    out << "a=fmtp:" << int(*c.rtx_payload_type) << " apt=" << int(c.payload_type) << "\r\n";
  }
}

const char* setup_text(SetupRole role) {
  switch (role) {
    case SetupRole::actpass: return "actpass";
    case SetupRole::active: return "active";
    case SetupRole::passive: return "passive";
  }
  return "actpass";
}

// Writes one section. Its payload types in the m-line must match the rtpmap lines further down, so
// both loops go through m.codecs and put a retransmission type right after its codec.
void render_media(std::ostringstream& out, const SdpMedia& m) {
  out << "m=" << m.kind_text << ' ' << (m.usable ? m.port : 0) << ' ' << m.protocol;
  for (const auto& c : m.codecs) {
    out << ' ' << int(c.payload_type);
    if (c.rtx_payload_type) out << ' ' << int(*c.rtx_payload_type);
  }
  // An m-line needs at least one format, even when the section is refused and has no codecs.
  if (m.codecs.empty()) out << " 0";
  out << "\r\n";
  std::string address = m.candidates.empty() ? "0.0.0.0" : m.candidates.front().address.address().to_string();
  out << "c=IN IP4 " << address << "\r\n";
  // A refused section is reduced to port 0 and its mid. It is still written, because offer and
  // answer match sections by position.
  if (!m.usable) {
    out << "a=mid:" << m.mid << "\r\n";
    return;
  }
  out << "a=rtcp:9 IN IP4 0.0.0.0\r\n";
  for (const auto& c : m.candidates)
    out << "a=candidate:" << c.foundation << " 1 udp " << c.priority << ' ' << c.address.address().to_string() << ' '
        << c.address.port() << " typ " << c.type << "\r\n";
  if (!m.candidates.empty()) out << "a=end-of-candidates\r\n";
  out << "a=ice-ufrag:" << m.ice_ufrag << "\r\na=ice-pwd:" << m.ice_pwd << "\r\n";
  out << "a=ice-options:ice2\r\n";
  out << "a=fingerprint:sha-256 " << m.fingerprint << "\r\n";
  out << "a=setup:" << setup_text(m.setup) << "\r\n";
  out << "a=mid:" << m.mid << "\r\n";
  for (const auto& e : m.extensions) out << "a=extmap:" << int(e.id) << ' ' << e.uri << "\r\n";
  out << "a=" << direction_text(m.direction) << "\r\n";
  if (!m.msid.empty()) out << "a=msid:" << m.msid << "\r\n";
  if (m.rtcp_mux) out << "a=rtcp-mux\r\n";
  if (m.rtcp_rsize) out << "a=rtcp-rsize\r\n";
  for (const auto& c : m.codecs) render_codec(out, c);
  // FID ties a media stream to its retransmission stream, so the order of the first two SSRCs
  // matters: media first.
  if (m.ssrcs.size() >= 2) out << "a=ssrc-group:FID " << m.ssrcs[0] << ' ' << m.ssrcs[1] << "\r\n";
  for (auto ssrc : m.ssrcs) {
    out << "a=ssrc:" << ssrc << " cname:" << m.cname << "\r\n";
    if (!m.msid.empty()) out << "a=ssrc:" << ssrc << " msid:" << m.msid << "\r\n";
  }
}

}  // namespace

std::string render_sdp(const SessionDescription& d) {
  std::ostringstream out;
  out << "v=0\r\no=- " << d.session_id << ' ' << d.version << " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (!d.bundle.empty()) {
    out << "a=group:BUNDLE";
    for (const auto& mid : d.bundle) out << ' ' << mid;
    out << "\r\n";
  }
  if (d.ice_lite) out << "a=ice-lite\r\n";
  out << "a=msid-semantic: WMS\r\n";
  for (const auto& m : d.media) render_media(out, m);
  return out.str();
}

}  // namespace wl::webrtc
