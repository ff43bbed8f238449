#pragma once
// Offer/answer (RFC 8829 rules as browsers apply them) for the stack's media sections: what an offer
// section holds, how an answer intersects an offer (our codec order, the offerer's payload types,
// retransmission only with its apt) and what an answer may change of our offer.
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/sdp.h"
#include "platform/webrtc/transport_types.h"

namespace wl::webrtc {

struct Transceiver {
  std::string mid;
  MediaKind kind = MediaKind::audio;
  std::string kind_text = "audio";
  bool sending = false;       // a local medium sends on it
  bool usable = true;         // false for rejected sections
  bool negotiated = false;
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::string msid;
  Direction direction = Direction::sendrecv;
  std::vector<CodecEntry> codecs;  // after negotiation: what both sides use, with the payload types on the wire
  std::vector<HeaderExtension> extensions;
  std::vector<std::uint32_t> remote_ssrcs;
};

struct LocalTransport {
  std::string ufrag;
  std::string pwd;
  std::string fingerprint;
  SetupRole setup = SetupRole::actpass;
  std::optional<Endpoint> candidate;
  std::uint32_t candidate_priority = 0;
  std::string cname;
};

std::vector<CodecEntry> codecs_of_kind(const std::vector<CodecEntry>& all, MediaKind kind);
std::vector<HeaderExtension> extensions_of_kind(const std::vector<HeaderExtension>& all, MediaKind kind);

// What an offer lists for `t`: a negotiated section keeps the agreed codecs with their payload types on the
// wire (a section we answered may carry the other side's numbers, which our table gives to other codecs);
// a new one takes the table's.
std::vector<CodecEntry> offered_codecs(const Transceiver& t, const std::vector<CodecEntry>& table);

SdpMedia offer_section(const Transceiver& t, const std::vector<CodecEntry>& codecs,
                       const std::vector<HeaderExtension>& extensions, const LocalTransport& local);

// Negotiates one offered section into `t` and returns our answer's section.
SdpMedia answer_section(Transceiver& t, const SdpMedia& offered, const std::vector<CodecEntry>& codecs,
                        const std::vector<HeaderExtension>& extensions, const LocalTransport& local);

// Takes the remote answer's section for our offered one; an answer naming codecs we never offered is refused.
Status accept_answer_section(Transceiver& t, const SdpMedia& answer, const std::vector<CodecEntry>& offered);

std::vector<CodecEntry> intersect_codecs(const std::vector<CodecEntry>& ours, const std::vector<CodecEntry>& offered);

}  // namespace wl::webrtc
