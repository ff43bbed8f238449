/*
 * Runs one WebRTC connection without touching sockets or clocks: the caller passes in
 * descriptions, datagrams and the time, and collects events and datagrams from poll. Offers and
 * answers settle the transceivers and, through take_remote_transport, the ICE credentials, DTLS
 * role and fingerprint. After each accepted datagram or timeout, advance carries progress from one
 * layer to the next: a selected ICE pair starts DTLS, and DTLS keys create the SRTP context. Media
 * flows only once that context exists, and an error in error_ takes precedence over the other
 * output of poll.
 */
#include "platform/webrtc/webrtc_session.h"

#include <openssl/rand.h>

#include <algorithm>

#include "platform/webrtc/demux.h"

namespace wl::webrtc {
namespace {

// Overwrites the raw bytes of the value, so T must be a plain type such as an integer.
template <class T>
T random_value() {
  T v{};
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

// The lowest bit is set so that the result is never 0, which stands for "no stream" in rtx_ssrc
// and in what ssrc_of returns.
std::uint32_t random_ssrc() { return random_value<std::uint32_t>() | 1u; }

// The sections share one bundled transport, so the first usable one supplies credentials,
// fingerprint and setup role for the session.
const SdpMedia* first_usable(const SessionDescription& d) {
  for (const auto& m : d.media)
    if (m.usable) return &m;
  return nullptr;
}

}  // namespace

std::uint32_t random_u32() { return random_value<std::uint32_t>(); }

std::string random_token(std::size_t length) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  Bytes raw(length);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  // The alphabet has 64 characters and 256 is a multiple of 64, so each character is equally
  // likely. Byte 200 gives 200 % 64 = 8, which is 'I'. A change to the alphabet's length would
  // need a change here too.
  for (auto b : raw) out += alphabet[b % 64];
  return out;
}

// Counts up until a mid is free: with "0" and "1" taken and the counter at 0, it returns "2". The
// change only records the medium; its transceiver comes into being in Session::apply.
std::string SdpChange::add_media(MediaKind kind) {
  std::string mid;
  do mid = std::to_string(next_mid_++);
  while (std::find(taken_.begin(), taken_.end(), mid) != taken_.end());
  taken_.push_back(mid);
  added_.emplace_back(mid, kind);
  return mid;
}

Result<std::unique_ptr<Session>> Session::create(SessionConfig config, Instant now) {
  if (auto s = install_webrtc_crypto(); !s) return s.error();
  auto certificate = DtlsCertificate::generate(config.certificate_curve);
  if (!certificate) return certificate.error();
  return std::unique_ptr<Session>(new Session(std::move(config), *certificate, now));
}

Session::Session(SessionConfig config, std::shared_ptr<DtlsCertificate> certificate, Instant now)
    : config_(std::move(config)),
      certificate_(std::move(certificate)),
      ice_(IceCredentials{random_token(8), random_token(24)}, random_value<std::uint64_t>(), true),
      now_(now) {
  local_.ufrag = ice_.local_credentials().ufrag;
  local_.pwd = ice_.local_credentials().pwd;
  local_.fingerprint = certificate_->fingerprint();
  local_.cname = random_token(16);
  // Dropping two bits keeps the id below 2^62, so it also fits readers that use signed 64-bit
  // numbers.
  session_id_ = random_value<std::uint64_t>() >> 2;
  desired_rate_ = config_.desired_rate;
  dtls_ = std::make_unique<DtlsTransport>(certificate_, config_.srtp_profiles);
}

Session::~Session() = default;

Status Session::add_local_candidate(const Endpoint& address) {
  if (!address.address().is_v4()) return fail("Kandidat: nur IPv4");
  auto v4 = address.address().to_v4();
  auto first = v4.to_bytes()[0], second = v4.to_bytes()[1];
  // Addresses that a remote peer cannot send to are refused: unspecified, multicast and link-local
  // ones, and port 0.
  if (v4.is_unspecified() || v4.is_multicast() || (first == 169 && second == 254) || address.port() == 0)
    return fail("Kandidat: Adresse nicht verwendbar");
  ice_.set_local_candidate(address);
  local_.candidate = address;
  // Read back from ICE after the address is set, so that the SDP announces the priority ICE works
  // with.
  local_.candidate_priority = ice_.local_priority();
  return {};
}

// Takes a snapshot of the mids in use. Transceivers that appear between this call and apply are
// not in it, which is why apply checks for clashes again.
SdpChange Session::begin_change() {
  SdpChange change;
  for (const auto& t : transceivers_) change.taken_.push_back(t.mid);
  return change;
}

SessionDescription Session::describe(std::vector<SdpMedia> media) {
  SessionDescription d;
  d.session_id = session_id_;
  // Each description gets a higher version than the one before, offers and answers alike.
  d.version = ++version_;
  for (const auto& m : media)
    if (m.usable) d.bundle.push_back(m.mid);
  d.media = std::move(media);
  return d;
}

// Turns the change into transceivers and offers the whole session, not just the new media. An
// empty change is allowed and offers the existing transceivers again; without a transceiver there
// is nothing to offer and the result is nullopt.
std::optional<std::pair<SessionDescription, PendingOffer>> Session::apply(SdpChange change) {
  if (transceivers_.size() + change.added_.size() > kMaxMediaSections) return std::nullopt;
  for (const auto& [mid, kind] : change.added_) {
    if (find_transceiver(mid)) return std::nullopt;  // the change was begun before another took its mid
    Transceiver t;
    t.mid = mid;
    t.kind = kind;
    t.kind_text = kind == MediaKind::audio ? "audio" : "video";
    t.sending = true;
    t.ssrc = random_ssrc();
    // Only video gets a retransmission stream; 0 makes send_rtp refuse retransmissions for audio.
    t.rtx_ssrc = kind == MediaKind::video ? random_ssrc() : 0;
    t.msid = local_.cname + " " + random_token(12);
    transceivers_.push_back(std::move(t));
  }
  if (transceivers_.empty()) return std::nullopt;
  // An offer leaves the DTLS role to the other side. An earlier accept_offer may have set a fixed
  // role here, so it is reset.
  local_.setup = SetupRole::actpass;
  std::vector<SdpMedia> sections;
  for (const auto& t : transceivers_)
    sections.push_back(offer_section(t, config_.codecs, config_.extensions, local_));
  PendingOffer handle{next_offer_id_++};
  // Overwrites the id of an earlier open offer, whose answer accept_answer then refuses.
  pending_id_ = handle.id;
  return std::pair{describe(std::move(sections)), handle};
}

Transceiver* Session::find_transceiver(const std::string& mid) {
  for (auto& t : transceivers_)
    if (t.mid == mid) return &t;
  return nullptr;
}

// Finds the transceiver for an offered section: first by mid, then an unused local medium of the
// same kind, and otherwise a new one. nullptr means that the limit of sections is reached.
Transceiver* Session::adopt_for(const SdpMedia& offered) {
  if (auto* t = find_transceiver(offered.mid); t && (t->kind == offered.kind || !t->usable)) return t;
  // A local medium never negotiated takes the first offered section of its kind (browsers do the same).
  for (auto& t : transceivers_) {
    if (!t.negotiated && t.sending && t.kind == offered.kind && offered.usable) {
      // The transceiver gives up its own mid for the offered one, so a different mid that
      // add_media returned for it no longer finds it.
      t.mid = offered.mid;
      return &t;
    }
  }
  if (transceivers_.size() >= kMaxMediaSections) return nullptr;
  Transceiver t;
  t.mid = offered.mid;
  t.kind = offered.kind;
  t.kind_text = offered.kind_text;
  transceivers_.push_back(std::move(t));
  return &transceivers_.back();
}

Status Session::take_remote_transport(const SessionDescription& remote, bool remote_is_offer, Instant now) {
  const SdpMedia* m = first_usable(remote);
  if (!m) return fail("kein verwendbares Medium");
  if (m->ice_ufrag.empty() || m->ice_pwd.empty()) return fail("ICE-Zugangsdaten fehlen");
  if (m->fingerprint.empty()) return fail("Fingerabdruck fehlt");
  // Later negotiations must repeat the credentials and fingerprint of the first one, as the
  // running transport is kept.
  if (ice_.has_remote()) {
    if (ice_.remote_credentials().ufrag != m->ice_ufrag || ice_.remote_credentials().pwd != m->ice_pwd)
      return fail("ICE-Neustart wird nicht unterstuetzt");
    if (remote_fingerprint_ != m->fingerprint) return fail("Fingerabdruck hat sich geaendert");
  }
  // The role is decided once and then kept, since the DTLS association outlives later offers. The
  // two sides must end up opposite: a remote that is active makes us the server, a remote that is
  // passive makes us the client.
  if (!dtls_client_) {
    if (remote_is_offer) {
      dtls_client_ = m->setup != SetupRole::active;  // actpass or passive: we take the active side
    } else {
      if (m->setup == SetupRole::actpass) return fail("Antwort mit setup:actpass");
      dtls_client_ = m->setup == SetupRole::passive;
    }
  }
  remote_fingerprint_ = m->fingerprint;
  // ICE gets the remote side only the first time; candidates in later descriptions are not passed
  // on. The side that made the offer controls, so a remote offer makes us the controlled one.
  if (!ice_.has_remote()) {
    ice_.set_controlling(!remote_is_offer);
    std::vector<SdpCandidate> candidates;
    for (const auto& section : remote.media)
      for (const auto& c : section.candidates)
        if (candidates.size() < kMaxRemoteCandidates) candidates.push_back(c);
    ice_.set_remote(IceCredentials{m->ice_ufrag, m->ice_pwd}, remote.ice_lite, candidates, now);
  }
  return {};
}

Result<SessionDescription> Session::accept_offer(const SessionDescription& offer) {
  if (offer.media.empty()) return fail("Angebot ohne Medien");
  if (auto s = take_remote_transport(offer, true, now_); !s) return s.error();
  pending_id_.reset();  // ours is rolled back; its answer will be refused
  // dtls_client_ has a value here because take_remote_transport succeeded. The answer must name a
  // definite role, never actpass.
  local_.setup = *dtls_client_ ? SetupRole::active : SetupRole::passive;
  std::vector<SdpMedia> sections;
  // The answer has one section for each offered one, in the offer's order, whatever the order of
  // our own transceivers is.
  for (const auto& offered : offer.media) {
    Transceiver* t = adopt_for(offered);
    if (!t) return fail("zu viele Medien");
    sections.push_back(answer_section(*t, offered, config_.codecs, config_.extensions, local_));
  }
  // Sections the offer dropped stay ours but are not in this answer; keep them unusable until offered again.
  refresh_media_info();
  return describe(std::move(sections));
}

Status Session::accept_answer(PendingOffer pending, const SessionDescription& answer) {
  if (!pending_id_ || *pending_id_ != pending.id) return fail("Antwort passt zu keinem offenen Angebot");
  // Sections are matched by index below, which works because apply built the offer from
  // transceivers_ in this same order.
  if (answer.media.size() != transceivers_.size()) return fail("Antwort hat eine andere Zahl von Medien");
  if (auto s = take_remote_transport(answer, false, now_); !s) return s.error();
  for (std::size_t i = 0; i < transceivers_.size(); ++i) {
    auto& t = transceivers_[i];
    if (!t.usable) continue;
    if (auto s = accept_answer_section(t, answer.media[i], offered_codecs(t, config_.codecs)); !s) return s;
  }
  // Reached only when each usable section was accepted; an earlier return leaves the offer open.
  pending_id_.reset();
  refresh_media_info();
  return {};
}

// Rebuilds what incoming packets are sorted by, so it must run after each negotiation. Media not
// yet negotiated or not usable are left out.
void Session::refresh_media_info() {
media_info_.clear();
  mid_extension_id_ = 0;
  for (const auto& t : transceivers_) {
    if (!t.negotiated || !t.usable) continue;
    MediaInfo info{t.kind, {}};
    // Retransmission types are not listed, so mid_for cannot place such packets by payload type
    // and needs their mid or SSRC.
    for (const auto& c : t.codecs) info.payload_types.push_back(c.payload_type);
    media_info_[t.mid] = info;
    for (const auto& e : t.extensions)
      if (e.uri == kMidExtensionUri && !mid_extension_id_) mid_extension_id_ = e.id;
  }
}

// Gives nullptr for media not negotiated or not usable. The pointer is good until the next offer
// or answer is accepted, because refresh_media_info clears the map.
const MediaInfo* Session::media(const std::string& mid) const {
  auto it = media_info_.find(mid);
  return it == media_info_.end() ? nullptr : &it->second;
}

std::uint32_t Session::ssrc_of(const std::string& mid) const {
  for (const auto& t : transceivers_)
    if (t.mid == mid) return t.ssrc;
  return 0;
}

void Session::advance(Instant now) {
  // Time never runs backwards here, even if a caller passes an older instant.
  now_ = std::max(now_, now);
  if (ended_) return;
  // DTLS needs an address to talk to, so it waits for the selected pair. Role and fingerprint come
  // from take_remote_transport, which stores both before it hands ICE the remote side.
  if (ice_.selected() && !dtls_->started()) {
    if (auto s = dtls_->start(*dtls_client_, remote_fingerprint_, now_); !s) error_ = s.error();
  }
  while (auto t = ice_.take_transmit()) out_.push_back(std::move(*t));
  // DTLS datagrams stay queued in the transport until there is a pair to send them to.
  if (ice_.selected())
    while (auto d = dtls_->take_datagram()) out_.push_back({*ice_.selected(), std::move(*d)});
  if (dtls_->state() == DtlsTransport::State::failed && !error_) {
    error_ = fail(dtls_->failure());
  }
  if (auto keys = dtls_->take_keys()) {
    auto srtp = SrtpContext::create(*keys);
    if (!srtp) {
      error_ = srtp.error();
    } else {
      srtp_ = std::move(*srtp);
      connected_ = true;
      events_.push_back(ConnectedEvent{});
    }
  }
  // Compares with the last reported state, so repeated calls give one event per change, and a
  // state that came and went between two calls is not reported.
  if (ice_.state() != reported_ice_) {
    reported_ice_ = ice_.state();
    events_.push_back(IceStateEvent{reported_ice_});
  }
}

Status Session::handle_datagram(const Endpoint& source, const Endpoint&, std::span<const std::uint8_t> data,
                                Instant now) {
  now_ = std::max(now_, now);
  switch (classify_packet(data)) {
    case PacketKind::stun:
      ice_.handle_stun(data, source, now_);
      break;
    case PacketKind::dtls:
      // Only the selected address may speak DTLS or SRTP. The error goes to the caller and not
      // into error_, so a stray datagram does not end the session.
      if (!ice_.selected() || source != *ice_.selected()) return fail("DTLS ausserhalb des gewaehlten Paares");
      // A record can be handled only after the start, so the start is made up for here if advance
      // has not done it.
      if (!dtls_->started()) {
        if (auto s = dtls_->start(*dtls_client_, remote_fingerprint_, now_); !s) return s;
      }
      dtls_->handle_record(data, now_);
      break;
    case PacketKind::rtp:
    case PacketKind::rtcp:
      if (!srtp_ || !ice_.selected() || source != *ice_.selected()) return fail("SRTP ohne Schluessel");
      receive_srtp(data, classify_packet(data) == PacketKind::rtcp);
      break;
    case PacketKind::unknown:
      return fail("unbekanntes Datagramm");
  }
  advance(now_);
  return {};
}

// Goes from the surest sign to the weakest: mid extension, learned SSRC, SSRCs from the SDP,
// payload type. nullopt makes receive_srtp drop the packet.
std::optional<std::string> Session::mid_for(const RtpHeaderView& h) {
  if (h.mid && media_info_.count(*h.mid)) {
    // Remembers the pairing, as senders may leave out the extension in later packets of the
    // stream.
    ssrc_to_mid_[h.ssrc] = *h.mid;
    return h.mid;
  }
  if (auto it = ssrc_to_mid_.find(h.ssrc); it != ssrc_to_mid_.end()) return it->second;
  for (const auto& t : transceivers_)
    if (t.usable && std::find(t.remote_ssrcs.begin(), t.remote_ssrcs.end(), h.ssrc) != t.remote_ssrcs.end())
      return t.mid;
  // Last resort: a payload type that only one medium uses.
  std::optional<std::string> only;
  for (const auto& [mid, info] : media_info_) {
    if (std::find(info.payload_types.begin(), info.payload_types.end(), h.payload_type) == info.payload_types.end())
      continue;
    // A second medium with this payload type makes it ambiguous. If 111 is used by mid "0" alone,
    // the packet goes there; if "1" and "2" both use 96, no medium is chosen.
    if (only) return std::nullopt;
    only = mid;
  }
  return only;
}

void Session::receive_srtp(std::span<const std::uint8_t> data, bool rtcp) {
  // Decryption works in place and the input is read-only, hence the copy.
  Bytes packet(data.begin(), data.end());
  if (rtcp) {
    if (!srtp_->unprotect_rtcp(packet)) return;  // authentication failure or replay: dropped
    // RTCP can report on several media at once, so the event has an empty mid and zeros for
    // payload type and SSRC.
    events_.push_back(MediaDataEvent{"", true, 0, 0, std::move(packet)});
    return;
  }
  if (!srtp_->unprotect_rtp(packet)) return;
  // Read only after authentication succeeded, so forged packets cannot teach mid_for a wrong SSRC.
  auto header = read_rtp_header(packet, mid_extension_id_);
  if (!header) return;
  auto mid = mid_for(*header);
  if (!mid) return;
  events_.push_back(MediaDataEvent{*mid, false, header->payload_type, header->ssrc, std::move(packet)});
}

void Session::handle_timeout(Instant now) {
  now_ = std::max(now_, now);
  ice_.handle_timeout(now_);
  dtls_->handle_timeout(now_);
  advance(now_);
  // Set after advance, so the event for the final ICE state is already queued and poll still
  // delivers it.
  if (ice_.state() == IceState::disconnected || ice_.state() == IceState::failed) ended_ = true;
}

bool Session::is_alive() const { return !ended_ && !error_; }

// Hands out one item per call: an error first, then events, then datagrams. Callers repeat until
// they get a TimeoutOutput, which means the queues are empty and names the time for
// handle_timeout.
Output Session::poll() {
  if (error_) {
    // error_ is copied and not cleared, so later calls return it again and queued items are no
    // longer delivered.
    Error e = *error_;
    ended_ = true;
    return e;
  }
  if (!events_.empty()) {
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  if (!out_.empty()) {
    Transmit t = std::move(out_.front());
    out_.pop_front();
    return t;
  }
  std::optional<Instant> next = ice_.next_timeout();
  // The earlier deadline wins: with ICE due in 500 ms and DTLS in 200 ms, the result is 200 ms. If
  // neither has one, the caller returns 100 ms after now_.
  if (auto d = dtls_->next_timeout(); d && (!next || *d < *next)) next = d;
  return TimeoutOutput{next.value_or(now_ + Milliseconds(100))};
}

const Transceiver* Session::transceiver(const std::string& mid) const {
  for (const auto& t : transceivers_)
    if (t.mid == mid) return &t;
  return nullptr;
}

Status Session::send_rtp(const std::string& mid, Bytes packet, bool retransmission) {
  if (!srtp_ || !ice_.selected() || ended_) return fail("Sitzung nicht verbunden");
  const Transceiver* t = find_transceiver(mid);
  if (!t || !t->sending) return fail("kein lokales Medium " + mid);
  if (t->negotiated && (t->direction == Direction::recvonly || t->direction == Direction::inactive || !t->usable))
    return fail("Medium " + mid + " sendet nicht");
  // 12 bytes is the fixed RTP header, which the SSRC write below relies on.
  if (packet.size() < 12) return fail("RTP-Paket zu kurz");
  if (retransmission && !t->rtx_ssrc) return fail("Medium " + mid + " hat keine Wiederholung");
  const std::uint32_t ssrc = retransmission ? t->rtx_ssrc : t->ssrc;
  // Puts our SSRC into bytes 8 to 11, highest byte first, over whatever the caller wrote:
  // 0x01020304 becomes 01 02 03 04. It must happen before protect_rtp, because the header is
  // authenticated and the SSRC enters the encryption.
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  if (auto s = srtp_->protect_rtp(packet); !s) return s;
  out_.push_back({*ice_.selected(), std::move(packet)});
  return {};
}

// Unlike send_rtp, it leaves the content as it is, so the caller fills in the SSRCs, for instance
// from ssrc_of. The shortest packet accepted holds the RTCP header and one SSRC, 8 bytes.
Status Session::send_rtcp(Bytes packet) {
  if (!srtp_ || !ice_.selected() || ended_) return fail("Sitzung nicht verbunden");
  if (packet.size() < 8) return fail("RTCP-Paket zu kurz");
  if (auto s = srtp_->protect_rtcp(packet); !s) return s;
  out_.push_back({*ice_.selected(), std::move(packet)});
  return {};
}

}  // namespace wl::webrtc
