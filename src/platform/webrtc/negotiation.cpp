/*
 * Builds and reads the SDP media sections of an offer/answer exchange, one transceiver at a time.
 * The offering side gets its section from offer_section and passes the peer's reply to
 * accept_answer_section; the answering side does both steps in answer_section, which updates the
 * transceiver and returns the reply. What was agreed is stored in the Transceiver, and later
 * offers are built from it. On both paths the agreed payload types are the numbers from the offer.
 */
#include "platform/webrtc/negotiation.h"

#include <algorithm>

namespace wl::webrtc {
namespace {

std::vector<std::string> common_feedback(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  std::vector<std::string> out;
  for (const auto& f : ours)
    if (std::find(theirs.begin(), theirs.end(), f) != theirs.end()) out.push_back(f);
  return out;
}

// JSEP: a section that was negotiated keeps its payload types and extension ids in later offers.
bool keeps_agreement(const Transceiver& t) { return t.negotiated && t.usable && !t.codecs.empty(); }

// Copies t.kind and t.usable as they stand, so answer_section has to settle both before calling
// this.
SdpMedia base_section(const Transceiver& t, const LocalTransport& local) {
  SdpMedia m;
  m.kind_text = t.kind_text;
  m.kind = t.kind;
  m.usable = t.usable;
  m.mid = t.mid;
  // Port 9 (discard) is the usual SDP placeholder while there is no candidate address.
  m.port = local.candidate ? local.candidate->port() : 9;
  m.rtcp_mux = true;
  m.rtcp_rsize = true;
  m.ice_ufrag = local.ufrag;
  m.ice_pwd = local.pwd;
  m.fingerprint = local.fingerprint;
  m.setup = local.setup;
  if (local.candidate) m.candidates.push_back({"1", local.candidate_priority, *local.candidate, "host"});
  m.cname = local.cname;
  return m;
}

// Reads m.direction and m.codecs, so both must be filled in first. The RTX SSRC is announced only
// if some codec in the section still has an RTX payload type.
void add_sender_lines(SdpMedia& m, const Transceiver& t) {
  if (!t.sending || m.direction == Direction::recvonly || m.direction == Direction::inactive) return;
  m.msid = t.msid;
  m.ssrcs.push_back(t.ssrc);
  bool rtx = std::any_of(m.codecs.begin(), m.codecs.end(), [](const CodecEntry& c) { return c.rtx_payload_type; });
  if (rtx && t.rtx_ssrc) m.ssrcs.push_back(t.rtx_ssrc);
}

}  // namespace

std::vector<CodecEntry> codecs_of_kind(const std::vector<CodecEntry>& all, MediaKind kind) {
  std::vector<CodecEntry> out;
  for (const auto& c : all)
    if (c.kind == kind) out.push_back(c);
  return out;
}

std::vector<HeaderExtension> extensions_of_kind(const std::vector<HeaderExtension>& all, MediaKind kind) {
  std::vector<HeaderExtension> out;
  for (const auto& e : all)
    if (e.kind == kind) out.push_back(e);
  return out;
}

// The result follows our order of preference but carries the offer's numbers: our entry 102 with
// RTX 103, matched by their 96 with RTX 97, becomes 96 with RTX 97. If either side lacks RTX, the
// codec is kept without it.
std::vector<CodecEntry> intersect_codecs(const std::vector<CodecEntry>& ours, const std::vector<CodecEntry>& offered) {
  std::vector<CodecEntry> out;
  for (const auto& mine : ours) {
    for (const auto& theirs : offered) {
      if (!same_codec(mine, theirs)) continue;
      // Two of our entries may match the same offered one; the second must look further, or one
      // payload type would be listed twice.
      bool taken = std::any_of(out.begin(), out.end(),
                               [&](const CodecEntry& c) { return c.payload_type == theirs.payload_type; });
      if (taken) continue;
      CodecEntry agreed = mine;
      agreed.payload_type = theirs.payload_type;
      agreed.rtx_payload_type = mine.rtx_payload_type && theirs.rtx_payload_type ? theirs.rtx_payload_type
                                                                                  : std::nullopt;
      agreed.feedback = common_feedback(mine.feedback, theirs.feedback);
      out.push_back(std::move(agreed));
      break;
    }
  }
  return out;
}

std::vector<CodecEntry> offered_codecs(const Transceiver& t, const std::vector<CodecEntry>& table) {
  return keeps_agreement(t) ? t.codecs : codecs_of_kind(table, t.kind);
}

SdpMedia offer_section(const Transceiver& t, const std::vector<CodecEntry>& codecs,
                       const std::vector<HeaderExtension>& extensions, const LocalTransport& local) {
  SdpMedia m = base_section(t, local);
  if (!t.usable) return m;
  // A first offer always includes receiving; after that the agreed direction is repeated.
  m.direction = t.negotiated ? t.direction : (t.sending ? Direction::sendrecv : Direction::recvonly);
  m.codecs = offered_codecs(t, codecs);
  m.extensions = keeps_agreement(t) ? t.extensions : extensions_of_kind(extensions, t.kind);
  add_sender_lines(m, t);
  return m;
}

SdpMedia answer_section(Transceiver& t, const SdpMedia& offered, const std::vector<CodecEntry>& codecs,
                        const std::vector<HeaderExtension>& extensions, const LocalTransport& local) {
  t.kind_text = offered.kind_text;
  t.kind = offered.kind;
  t.remote_ssrcs = offered.ssrcs;
  std::vector<CodecEntry> agreed = offered.usable ? intersect_codecs(codecs_of_kind(codecs, t.kind), offered.codecs)
                                                  : std::vector<CodecEntry>{};
  t.usable = offered.usable && !agreed.empty();
  SdpMedia m = base_section(t, local);
  m.protocol = offered.protocol;
  if (!t.usable) {
    m.codecs = offered.codecs;  // a rejected section repeats the offer's formats with port 0
    t.negotiated = true;
    return m;
  }
  t.codecs = agreed;
  t.extensions.clear();
  // The offer's entry is stored rather than ours, so the ids are those the peer chose; only the
  // URI has to match.
  for (const auto& e : offered.extensions) {
    auto ours = extensions_of_kind(extensions, t.kind);
    if (std::any_of(ours.begin(), ours.end(), [&](const HeaderExtension& x) { return x.uri == e.uri; }))
      t.extensions.push_back(e);
  }
  t.direction = answer_direction(offered.direction, t.sending);
  t.negotiated = true;
  m.direction = t.direction;
  m.codecs = t.codecs;
  m.extensions = t.extensions;
  add_sender_lines(m, t);
  return m;
}

// The offered list must be the one our offer carried, because formats are looked up by payload
// type. An answer for another mid fails before t is touched.
Status accept_answer_section(Transceiver& t, const SdpMedia& answer, const std::vector<CodecEntry>& offered) {
  if (answer.mid != t.mid) return fail("Medium " + t.mid + " fehlt in der Antwort");
  t.negotiated = true;
  t.remote_ssrcs = answer.ssrcs;
  // A rejected section is a valid outcome, not an error.
  if (!answer.usable) {
    t.usable = false;
    t.codecs.clear();
    return {};
  }
  // Filled in the order of the answer, so here the peer's preference decides.
  std::vector<CodecEntry> kept;
  for (const auto& c : answer.codecs) {
    auto mine = std::find_if(offered.begin(), offered.end(), [&](const CodecEntry& o) {
      return o.payload_type == c.payload_type;
    });
    // The number alone is not enough: it must still mean the same format as in our offer.
    if (mine == offered.end() || !same_codec(*mine, c))
      return fail("Antwort nennt nicht angebotenes Format " + std::to_string(c.payload_type));
    CodecEntry agreed = *mine;
    // If 103 was offered as RTX, an answer with 104 or none drops RTX for this codec but keeps the
    // codec itself.
    if (!c.rtx_payload_type || c.rtx_payload_type != mine->rtx_payload_type) agreed.rtx_payload_type.reset();
    agreed.feedback = common_feedback(mine->feedback, c.feedback);
    kept.push_back(std::move(agreed));
  }
  if (kept.empty()) return fail("Antwort ohne gemeinsames Format fuer Medium " + t.mid);
  t.codecs = std::move(kept);
  t.extensions = answer.extensions;
  // The answer states the direction from the peer's side, so one-way values are mirrored: its
  // recvonly is our sendonly.
  switch (answer.direction) {
    case Direction::sendrecv: t.direction = Direction::sendrecv; break;
    case Direction::recvonly: t.direction = Direction::sendonly; break;
    case Direction::sendonly: t.direction = Direction::recvonly; break;
    case Direction::inactive: t.direction = Direction::inactive; break;
  }
  return {};
}

}  // namespace wl::webrtc
