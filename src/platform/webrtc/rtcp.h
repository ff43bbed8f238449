#pragma once
// RTCP (RFC 3550, RFC 4585, RFC 5104) as the media layer speaks it: sender and receiver reports with
// SDES CNAME, generic NACK, PLI, FIR, REMB and transport-wide congestion control feedback. The parser
// reads a compound packet up to its first malformed part and keeps what came before.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/text.h"

namespace wl::webrtc {

struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;  // of 256
  std::int32_t cumulative_lost = 0;
  std::uint32_t highest_sequence = 0;  // extended
  std::uint32_t jitter = 0;
  std::uint32_t last_sender_report = 0;  // middle 32 bits of its NTP time
  std::uint32_t delay_since_last_sender_report = 0;  // 1/65536 s
};

struct SenderReport {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp_time = 0;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packet_count = 0;
  std::uint32_t octet_count = 0;
  std::vector<ReportBlock> reports;
};

struct ReceiverReport {
  std::uint32_t ssrc = 0;
  std::vector<ReportBlock> reports;
};

struct Nack {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::vector<std::uint16_t> sequences;
};

struct PictureLoss {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
};

struct FullIntraRequest {
  std::uint32_t sender_ssrc = 0;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> entries;  // media SSRC, command sequence number
};

struct Remb {
  std::uint32_t sender_ssrc = 0;
  std::uint64_t bits_per_second = 0;
  std::vector<std::uint32_t> ssrcs;
};

// Transport-wide feedback (draft-holmer-rmcat-transport-wide-cc-extensions-01).
struct TransportFeedback {
  struct Arrival {
    std::uint16_t sequence = 0;
    std::optional<std::int64_t> arrival_us;  // from the reference time; absent when not received
  };
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::uint16_t base_sequence = 0;
  std::int32_t reference_time = 0;  // multiples of 64 ms, 24-bit signed
  std::uint8_t feedback_count = 0;
  std::vector<Arrival> packets;
};

using RtcpPacket = std::variant<SenderReport, ReceiverReport, Nack, PictureLoss, FullIntraRequest, Remb, TransportFeedback>;

// Caps against absurd counts in peer data.
inline constexpr std::size_t kMaxNackedPerPacket = 1024;
inline constexpr std::size_t kMaxFeedbackStatuses = 8192;

std::vector<RtcpPacket> parse_rtcp_compound(std::span<const std::uint8_t> compound);
std::optional<TransportFeedback> parse_transport_feedback(std::span<const std::uint8_t> packet);

// Serialisers; each appends one RTCP packet.
void append_sender_report(Bytes& out, const SenderReport& report);
void append_receiver_report(Bytes& out, const ReceiverReport& report);
void append_sdes_cname(Bytes& out, std::uint32_t ssrc, const std::string& cname);
void append_nack(Bytes& out, const Nack& nack);
void append_picture_loss(Bytes& out, const PictureLoss& pli);
void append_full_intra_request(Bytes& out, const FullIntraRequest& fir);
void append_remb(Bytes& out, const Remb& remb);
// Arrivals must be in sequence order with at most one gap-free run of statuses; deltas beyond what
// the format holds (±8.2 s between packets) end the packet early: the return is how many were written.
std::size_t append_transport_feedback(Bytes& out, const TransportFeedback& feedback);

}  // namespace wl::webrtc
