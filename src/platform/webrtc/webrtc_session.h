#pragma once
// One WebRTC session on one caller-owned UDP socket, sans-IO: the caller feeds received datagrams and
// time-outs with instants of its own clock and sends what `poll` hands out. ICE, DTLS-SRTP, SDP
// offer/answer and media routing by mid; BUNDLE and rtcp-mux always, IPv4, no trickle.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/webrtc/codec_table.h"
#include "platform/webrtc/dtls_transport.h"
#include "platform/webrtc/ice_agent.h"
#include "platform/webrtc/negotiation.h"
#include "platform/webrtc/rtp_header.h"
#include "platform/webrtc/sdp.h"
#include "platform/webrtc/srtp_context.h"

namespace wl::webrtc {

struct SessionConfig {
  std::vector<CodecEntry> codecs = standard_codecs();
  std::vector<HeaderExtension> extensions = standard_header_extensions();
  std::uint64_t start_estimate = 2'000'000;  // bit/s
  std::uint64_t desired_rate = 2'500'000;    // bit/s; the estimate never goes above it
  std::vector<SrtpProfile> srtp_profiles{SrtpProfile::aead_aes128_gcm, SrtpProfile::aes128_cm_sha1_80};
  // The certificate's curve; tests name one OpenSSL does not know to see the set-up fail.
  std::string certificate_curve = "P-256";
};

struct PendingOffer {
  std::uint64_t id = 0;
};

struct ConnectedEvent {};
struct IceStateEvent {
  IceState state;
};
struct MediaDataEvent {
  std::string mid;  // empty for RTCP, which belongs to the whole bundle
  bool rtcp = false;
  std::uint8_t payload_type = 0;
  std::uint32_t ssrc = 0;
  Bytes packet;  // unprotected RTP or RTCP
};
using Event = std::variant<ConnectedEvent, IceStateEvent, MediaDataEvent>;

struct TimeoutOutput {
  Instant at;
};
using Output = std::variant<TimeoutOutput, Transmit, Event, Error>;

struct MediaInfo {
  MediaKind kind;
  std::vector<std::uint8_t> payload_types;
};

class SdpChange {
 public:
  std::string add_media(MediaKind kind);  // send-and-receive; returns its mid

 private:
  friend class Session;
  std::vector<std::string> taken_;
  std::size_t next_mid_ = 0;
  std::vector<std::pair<std::string, MediaKind>> added_;
};

class Session {
 public:
  static Result<std::unique_ptr<Session>> create(SessionConfig config, Instant now);
  ~Session();

  void set_desired_rate(std::uint64_t bits_per_second) { desired_rate_ = bits_per_second; }
  std::uint64_t desired_rate() const { return desired_rate_; }
  // One IPv4 host candidate; link-local, multicast and unspecified addresses are refused.
  Status add_local_candidate(const Endpoint& address);

  SdpChange begin_change();
  // The new offer and its handle; nothing when the change adds nothing.
  std::optional<std::pair<SessionDescription, PendingOffer>> apply(SdpChange change);
  // A remote offer, also while ours is pending (ours is rolled back); gives our answer.
  Result<SessionDescription> accept_offer(const SessionDescription& offer);
  Status accept_answer(PendingOffer pending, const SessionDescription& answer);

  Output poll();
  Status handle_datagram(const Endpoint& source, const Endpoint& destination, std::span<const std::uint8_t> data,
                         Instant now);
  void handle_timeout(Instant now);
  bool is_alive() const;

  const MediaInfo* media(const std::string& mid) const;
  const std::vector<CodecEntry>& codec_table() const { return config_.codecs; }
  const std::string& fingerprint() const { return local_.fingerprint; }
  const IceAgent& ice() const { return ice_; }
  const DtlsTransport& dtls() const { return *dtls_; }

  // Protects one RTP packet of a local medium (its SSRC is set from the mid) or one RTCP packet and
  // queues it towards the selected pair.
  // A retransmission goes out on the mid's RTX SSRC.
  Status send_rtp(const std::string& mid, Bytes packet, bool retransmission = false);
  Status send_rtcp(Bytes packet);
  std::uint32_t ssrc_of(const std::string& mid) const;
  const Transceiver* transceiver(const std::string& mid) const;
  const std::string& cname() const { return local_.cname; }
  bool connected() const { return connected_; }

 private:
  Session(SessionConfig config, std::shared_ptr<DtlsCertificate> certificate, Instant now);
  SessionDescription describe(std::vector<SdpMedia> media);
  Status take_remote_transport(const SessionDescription& remote, bool remote_is_offer, Instant now);
  Transceiver* find_transceiver(const std::string& mid);
  Transceiver* adopt_for(const SdpMedia& offered);
  void advance(Instant now);
  void refresh_media_info();
  void receive_srtp(std::span<const std::uint8_t> data, bool rtcp);
  std::optional<std::string> mid_for(const RtpHeaderView& header);

  SessionConfig config_;
  std::shared_ptr<DtlsCertificate> certificate_;
  LocalTransport local_;
  IceAgent ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::unique_ptr<SrtpContext> srtp_;
  std::optional<bool> dtls_client_;  // our DTLS role once negotiated
  std::string remote_fingerprint_;
  std::vector<Transceiver> transceivers_;
  std::map<std::string, MediaInfo> media_info_;
  std::map<std::uint32_t, std::string> ssrc_to_mid_;
  std::uint8_t mid_extension_id_ = 0;
  std::optional<std::uint64_t> pending_id_;
  std::uint64_t next_offer_id_ = 1;
  std::vector<CodecEntry> pending_codecs_;
  std::uint64_t session_id_ = 0;
  std::uint64_t version_ = 1;
  std::uint64_t desired_rate_ = 0;
  std::deque<Event> events_;
  std::deque<Transmit> out_;
  std::optional<Error> error_;
  IceState reported_ice_ = IceState::fresh;
  bool connected_ = false;
  bool ended_ = false;
  Instant now_;
};

std::string random_token(std::size_t length);
std::uint32_t random_u32();

}  // namespace wl::webrtc
