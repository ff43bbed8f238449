/*
 * Turns media frames into RTP packets for the session and received packets back into ordered
 * frames, with RTCP reports, retransmission and rate estimation around them. Datagrams and timer
 * calls go into session_; pump_session drains its output, passing media to on_rtp and on_rtcp and
 * queuing the rest for poll. Sending runs from write_frame through send_packet, receiving from
 * on_rtp through deliver_ready. All of it shares now_, which never runs backwards, and the
 * counters in stats_. The caller polls until it gets a timeout and returns by then.
 */
#include "platform/webrtc/media_stack.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/webrtc/congestion.h"
#include "platform/webrtc/h264_rtp.h"
#include "platform/webrtc/reorder_buffer.h"
#include "platform/webrtc/rtcp.h"
#include "platform/webrtc/rtp_packet.h"

namespace wl::webrtc {
namespace {

constexpr const char* kAbsSendTimeUri = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
constexpr const char* kTransportCcUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
constexpr const char* kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";

// Link MTU 1200 less SRTP's tag (16), the RTP header (12) and our extensions (at most 24).
constexpr std::size_t kMaxRtpPayload = 1200 - 16 - 12 - 24;
// 1024 divides 65536, so the slot index stays continuous when the sequence number wraps: 65535
// uses slot 1023 and 0 uses slot 0.
constexpr std::size_t kHistoryPackets = 1024;
constexpr std::size_t kMaxReceiveStreams = 64;
constexpr auto kReportInterval = Milliseconds(1000);
constexpr auto kFeedbackInterval = Milliseconds(100);
constexpr auto kAudioGiveUp = Milliseconds(60);
constexpr auto kVideoGiveUp = Milliseconds(600);
// Older packets are not sent again: by then the receiver has given the gap up.
constexpr auto kHistoryAge = Milliseconds(600);

template <class T>
T take_front(std::deque<T>& queue) {
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

// Zero stands for not negotiated, which lets callers test the id directly; zero is no valid
// extension id.
std::uint8_t extension_id(const Transceiver& t, const char* uri) {
  for (const auto& e : t.extensions)
    if (e.uri == uri) return e.id;
  return 0;
}

const CodecEntry* codec_by_payload_type(const Transceiver& t, std::uint8_t pt) {
  for (const auto& c : t.codecs)
    if (c.payload_type == pt) return &c;
  return nullptr;
}

// Kept apart from the media lookup so that on_rtp can tell a repair packet from an original one.
const CodecEntry* codec_by_rtx_type(const Transceiver& t, std::uint8_t pt) {
  for (const auto& c : t.codecs)
    if (c.rtx_payload_type && *c.rtx_payload_type == pt) return &c;
  return nullptr;
}

bool names_feedback(const CodecEntry& c, const char* value) {
  return std::find(c.feedback.begin(), c.feedback.end(), value) != c.feedback.end();
}

bool lower_equal(const std::string& a, const char* b) {
  std::string x = a;
  for (auto& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return x == b;
}

// NTP counts seconds from 1900, hence the 2,208,988,800 seconds up to 1970. The lower half is a
// binary fraction: 500,000 microseconds become 0x80000000.
std::uint64_t ntp_time(Instant t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::uint64_t seconds = static_cast<std::uint64_t>(us / 1'000'000) + 2'208'988'800ULL;
  std::uint64_t fraction = (static_cast<std::uint64_t>(us % 1'000'000) << 32) / 1'000'000;
  return (seconds << 32) | fraction;
}

// Keeps 16 bits of seconds and 16 bits of fraction, the form report blocks use, so one unit is
// 1/65536 s.
std::uint32_t ntp_middle(Instant t) { return static_cast<std::uint32_t>(ntp_time(t) >> 16); }

// A compound RTCP packet begins with a report, so NACK and picture loss messages are appended to
// this empty one.
Bytes with_empty_receiver_report(std::uint32_t sender) {
  Bytes out;
  append_receiver_report(out, ReceiverReport{sender, {}});
  return out;
}

}  // namespace

// Sending state of one mid, replaced as a whole when its SSRC changes. Sequence numbers and the
// timestamp offset start at random values, and RTX packets have their own sequence. The packet and
// octet counts go into sender reports and leave out retransmissions and headers.
struct SendStream {
  struct Sent {
    bool used = false;
    std::uint16_t sequence = 0;
    Bytes packet;  // unprotected, as first sent
    Instant sent{};
    // Time of the latest retransmission, which holds back repeats that follow too closely.
    std::optional<Instant> resent;
  };
  std::string mid;
  MediaKind kind = MediaKind::audio;
  std::uint32_t ssrc = 0;
  std::uint16_t sequence = static_cast<std::uint16_t>(random_u32());
  std::uint16_t rtx_sequence = static_cast<std::uint16_t>(random_u32());
  std::uint32_t timestamp_offset = random_u32();
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  std::optional<std::pair<std::uint32_t, Instant>> last_timestamp;  // RTP timestamp and its wall clock
  std::uint32_t clock_rate = 90000;
  std::array<Sent, kHistoryPackets> history{};
  std::uint8_t last_fir = 0;
  // Needed next to last_fir because 0 is a valid first request number.
  bool any_fir = false;
};

// Receiving state of one SSRC: packets pass through reorder and, for H.264, through assembler. The
// fields ending in _seen and _prior hold totals already accounted for, so that only the growth
// since then is added or reported.
struct ReceiveStream {
  std::string mid;
  MediaKind kind = MediaKind::audio;
  std::uint32_t ssrc = 0;
  std::optional<std::string> rid;
  std::uint32_t clock_rate = 90000;
  ReorderBuffer reorder;
  H264Assembler assembler;
  bool h264 = false;
  // Stays set until a frame is actually delivered, which then carries the mark.
  bool loss_pending = false;
  std::uint64_t lost_seen = 0;
  std::uint64_t dropped_seen = 0;
  // Report state (RFC 3550 A.3, A.8).
  std::uint64_t expected_prior = 0;
  std::uint64_t received_prior = 0;
  double jitter = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> last_transit;  // arrival in clock units, timestamp
  std::uint32_t last_sr = 0;
  std::optional<Instant> last_sr_arrival;
  explicit ReceiveStream(ReorderSettings settings) : reorder(settings) {}
};

// Gives the level as decibels below full scale, from 0 for the loudest to 127 for silence. A
// constant amplitude of 16384 is half of full scale, about 6.02 dB down, and yields 6. Empty and
// all-zero input return 127 early, which avoids a division by zero and the logarithm of zero.
std::uint8_t audio_level_of(std::span<const std::int16_t> pcm) {
  if (pcm.empty()) return 127;
  double sum = 0;
  for (auto s : pcm) sum += static_cast<double>(s) * s;
  double rms = std::sqrt(sum / static_cast<double>(pcm.size())) / 32768.0;
  if (rms <= 0) return 127;
  double dbov = -20.0 * std::log10(rms);
  return static_cast<std::uint8_t>(std::clamp(std::lround(dbov), 0L, 127L));
}

Result<std::unique_ptr<MediaStack>> MediaStack::create(SessionConfig config, Instant now) {
  auto session = Session::create(std::move(config), now);
  if (!session) return session.error();
  return std::unique_ptr<MediaStack>(new MediaStack(std::move(*session), now));
}

MediaStack::MediaStack(std::unique_ptr<Session> session, Instant now)
    : session_(std::move(session)),
      now_(now),
      feedback_recorder_(std::make_unique<TransportFeedbackRecorder>()),
      feedback_ssrc_(random_u32() | 1u),
      next_report_(now + kReportInterval),
      next_feedback_(now + kFeedbackInterval) {
  EstimatorSettings settings;
  // Starts at the desired rate but at no more than 2 Mbit/s; a desired rate of 0 also starts at 2
  // Mbit/s.
  settings.start_bps = static_cast<double>(session_->desired_rate() > 0 ? std::min<std::uint64_t>(
      2'000'000, session_->desired_rate()) : 2'000'000);
  settings.max_bps = static_cast<double>(session_->desired_rate());
  estimator_ = std::make_unique<BandwidthEstimator>(settings);
  // Recording the start value means that update_estimate reports only a departure from it.
  reported_estimate_ = estimator_->estimate();
  stats_.send_estimate = reported_estimate_;
}

MediaStack::~MediaStack() = default;

// Drains the session until it names its next timeout or reports an error. It has to run after
// calls that make the session produce output, or that output stays there. The loop bound limits
// the work of one call; what is left over waits for the next.
void MediaStack::pump_session() {
  for (int i = 0; i < 4096; ++i) {
    Output out = session_->poll();
    if (auto* t = std::get_if<TimeoutOutput>(&out)) {
      session_timeout_ = t->at;
      return;
    }
    if (auto* e = std::get_if<Error>(&out)) {
      // The first error is kept, and poll returns it from then on.
      if (!error_) error_ = *e;
      return;
    }
    if (auto* t = std::get_if<Transmit>(&out)) {
      out_.push_back(std::move(*t));
      continue;
    }
    auto& event = std::get<Event>(out);
    if (auto* m = std::get_if<MediaDataEvent>(&event)) {
      if (m->rtcp) on_rtcp(m->packet);
      else on_rtp(*m);
    } else if (std::holds_alternative<ConnectedEvent>(event)) {
      events_.push_back(ConnectedEvent{});
    } else if (auto* s = std::get_if<IceStateEvent>(&event)) {
      events_.push_back(*s);
    }
  }
}

// Hands out one item per call: an error before all else, then events, then datagrams. A timeout is
// returned only when both queues are empty, so it tells the caller that nothing is left to fetch.
MediaOutput MediaStack::poll() {
  if (error_) return *error_;
  if (!events_.empty()) return take_front(events_);
  if (!out_.empty()) return take_front(out_);
  // Without a known session timeout the caller is asked back within 100 ms.
  Instant next = std::min(session_timeout_.value_or(now_ + Milliseconds(100)), next_timer());
  return TimeoutOutput{next};
}

// The report time is always a candidate, the feedback time only while something waits to be
// reported. Receive streams add the moment a gap runs out and, while packets are missing, the next
// NACK round.
Instant MediaStack::next_timer() const {
  Instant next = next_report_;
  if (feedback_recorder_->has_pending()) next = std::min(next, next_feedback_);
  for (const auto& [ssrc, stream] : receive_streams_) {
    if (auto d = stream->reorder.next_deadline()) next = std::min(next, *d);
    if (stream->reorder.has_missing()) next = std::min(next, now_ + nack_interval());
  }
  return next;
}

Status MediaStack::handle_datagram(const Endpoint& source, const Endpoint& destination,
                                   std::span<const std::uint8_t> data, Instant now) {
  // An instant older than the last one is replaced by the last one, so differences against now_ do
  // not turn negative through a late caller.
  now_ = std::max(now_, now);
  auto s = session_->handle_datagram(source, destination, data, now_);
  pump_session();
  return s;
}

void MediaStack::handle_timeout(Instant now) {
  now_ = std::max(now_, now);
  session_->handle_timeout(now_);
  // The first pass handles what the session's own timers produced, so that run_timers works on
  // current state. The second collects what run_timers sent.
  pump_session();
  run_timers();
  pump_session();
}

// One and a half round trips leave a resent packet time to arrive before it is requested again: 80
// ms gives 120 ms, while 10 ms is raised to the floor of 20 ms.
Milliseconds MediaStack::nack_interval() const {
  auto rtt = Milliseconds(static_cast<std::int64_t>(stats_.round_trip_ms * 1.5));
  return std::max(rtt, Milliseconds(20));
}

void MediaStack::run_timers() {
  if (!session_->connected() || !session_->is_alive()) return;
  for (auto& [ssrc, stream] : receive_streams_) {
    // Packets can become deliverable through time alone, when a gap is given up, so this also runs
    // without a new arrival.
    deliver_ready(*stream);
    send_nacks(*stream);
  }
  if (now_ >= next_feedback_) {
    // Counted from now and not from the missed time, so a late call sends one round and does not
    // catch up with several.
    next_feedback_ = now_ + kFeedbackInterval;
    send_feedback();
  }
  if (now_ >= next_report_) {
    next_report_ = now_ + kReportInterval;
    send_reports();
  }
}

// Returns null unless the medium is negotiated, usable, has sending enabled and a direction that
// includes sending. Both write_frame and retransmit depend on this test.
const Transceiver* MediaStack::sending_transceiver(const std::string& mid) const {
  const Transceiver* t = session_->transceiver(mid);
  if (!t || !t->sending || !t->negotiated || !t->usable) return nullptr;
  if (t->direction == Direction::recvonly || t->direction == Direction::inactive) return nullptr;
  return t;
}

bool MediaStack::has_writer(const std::string& mid) const {
  return session_->connected() && session_->is_alive() && sending_transceiver(mid) != nullptr;
}

// A changed SSRC starts a new stream with fresh random numbers, zero counters and an empty
// history. References to the previous stream for this mid are invalid afterwards.
SendStream& MediaStack::send_stream_for(const Transceiver& t) {
  auto& slot = send_streams_[t.mid];
  if (!slot || slot->ssrc != t.ssrc) {
    slot = std::make_unique<SendStream>();
    slot->mid = t.mid;
    slot->kind = t.kind;
    slot->ssrc = t.ssrc;
  }
  return *slot;
}

SendStream* MediaStack::send_stream_by_ssrc(std::uint32_t ssrc) {
  for (auto& [mid, s] : send_streams_)
    if (s->ssrc == ssrc) return s.get();
  return nullptr;
}

// RTCP goes out under the SSRC of the first send stream, or under feedback_ssrc_ while nothing has
// been sent.
std::uint32_t MediaStack::rtcp_sender_ssrc() const {
  return send_streams_.empty() ? feedback_ssrc_ : send_streams_.begin()->second->ssrc;
}

// Checks the connection, medium, payload type and size before any stream state changes, so a frame
// rejected there uses no sequence number. Audio becomes exactly one packet; H.264 is split by
// packetize_h264 in the negotiated mode.
Status MediaStack::write_frame(const std::string& mid, const FrameToSend& frame) {
  if (!session_->connected() || !session_->is_alive()) return fail("nicht verbunden");
  const Transceiver* t = sending_transceiver(mid);
  if (!t) return fail("kein Sender fuer Medium " + mid);
  const CodecEntry* codec = codec_by_payload_type(*t, frame.payload_type);
  if (!codec) return fail("Nutzlasttyp " + std::to_string(frame.payload_type) + " ist nicht ausgehandelt");
  if (frame.payload.empty()) return fail("leerer Rahmen");
  std::vector<Bytes> payloads;
  if (t->kind == MediaKind::audio) {
    if (frame.payload.size() > kMaxRtpPayload) return fail("Audiopaket zu gross");
    payloads.emplace_back(frame.payload.begin(), frame.payload.end());
  } else if (lower_equal(codec->name, "h264")) {
    if (frame.payload.size() > kMaxAccessUnitBytes) return fail("Zugriffseinheit zu gross");
    // An absent packetization-mode counts as mode 0, in which a NAL unit larger than one packet is
    // an error.
    int mode = fmtp_value(codec->fmtp, "packetization-mode") == "1" ? 1 : 0;
    auto packed = packetize_h264(frame.payload, kMaxRtpPayload, mode);
    if (!packed) return packed.error();
    payloads = std::move(*packed);
  } else {
    return fail("Codec " + codec->name + " wird nicht paketiert");
  }
  SendStream& stream = send_stream_for(*t);
  stream.clock_rate = codec->clock_rate;
  // A frame clock rate of 0 means that media_time already counts in the codec's clock. Otherwise
  // it is converted: 960 ticks at 48000 become 1800 at 90000. The floating-point product avoids
  // overflowing 64 bits.
  const std::uint32_t clock = frame.clock_rate ? frame.clock_rate : codec->clock_rate;
  const std::uint64_t ticks = clock == codec->clock_rate
                                  ? frame.media_time
                                  : static_cast<std::uint64_t>(static_cast<long double>(frame.media_time) *
                                                               codec->clock_rate / clock);
  // Cutting to 32 bits and adding the offset both wrap modulo 2^32, as RTP timestamps do.
  const std::uint32_t timestamp = stream.timestamp_offset + static_cast<std::uint32_t>(ticks);
  // Pairs the timestamp with a wall clock time, from which send_reports extrapolates. A
  // default-constructed wall clock is replaced by now_.
  stream.last_timestamp = std::pair{timestamp, frame.wall_clock == Instant{} ? now_ : frame.wall_clock};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    RtpPacket p;
    p.payload_type = frame.payload_type;
    // Marks the last packet of a video frame, which lets the receiver finish the unit without
    // waiting for the next timestamp. Audio packets never carry it.
    p.marker = t->kind == MediaKind::video && i + 1 == payloads.size();
    p.sequence = stream.sequence++;
    p.timestamp = timestamp;
    p.ssrc = stream.ssrc;
    if (auto id = extension_id(*t, kMidExtensionUri)) p.extensions[id] = Bytes(mid.begin(), mid.end());
    // The mask leaves the top bit, the voice activity flag, at zero.
    if (auto id = extension_id(*t, kAudioLevelUri); id && frame.audio_level)
      p.extensions[id] = Bytes{static_cast<std::uint8_t>(*frame.audio_level & 0x7F)};
    // Read before the move below empties the payload.
    std::size_t payload_size = payloads[i].size();
    p.payload = std::move(payloads[i]);
    if (auto s = send_packet(stream, *t, std::move(p), false); !s) return s;
    ++stats_.packets_sent;
    stats_.bytes_sent += payload_size;
    ++stream.packets;
    stream.octets += static_cast<std::uint32_t>(payload_size);
  }
  pump_session();
  return {};
}

// Common last step for first sends and retransmissions. Both get the current send time and a new
// transport sequence number, because the estimator treats each transmission as a packet of its
// own.
Status MediaStack::send_packet(SendStream& stream, const Transceiver& t, RtpPacket packet, bool retransmission) {
  if (auto id = extension_id(t, kAbsSendTimeUri))
    packet.extensions[id] = abs_send_time_value(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now_.time_since_epoch()).count()));
  std::optional<std::uint16_t> transport_sequence;
  if (auto id = extension_id(t, kTransportCcUri)) {
    // One counter serves all streams, since the feedback describes the whole transport and not a
    // single SSRC.
    transport_sequence = next_transport_sequence_++;
    packet.extensions[id] = u16_value(*transport_sequence);
  }
  Bytes wire = serialize_rtp(packet);
  const std::size_t size = wire.size();
  // Only media that has an RTX SSRC is stored, as retransmit can use nothing else. The copy is
  // taken before the buffer is moved into the session.
  if (!retransmission && t.rtx_ssrc) {
    auto& slot = stream.history[packet.sequence % kHistoryPackets];
    slot = SendStream::Sent{true, packet.sequence, wire, now_, std::nullopt};
  }
  if (auto s = session_->send_rtp(t.mid, std::move(wire), retransmission); !s) return s;
  // Registered only after a successful send, so the estimator does not wait for feedback on a
  // packet that never left.
  if (transport_sequence) estimator_->on_packet_sent(*transport_sequence, size, now_);
  return {};
}

// Answers one NACK entry by wrapping the stored packet as RTX: own SSRC, payload type and sequence
// number, the original timestamp, and the original sequence number as the first two payload bytes.
// It returns silently when the packet is gone, too old, or was resent a moment ago.
void MediaStack::retransmit(SendStream& stream, std::uint16_t sequence) {
  const Transceiver* t = sending_transceiver(stream.mid);
  if (!t || !t->rtx_ssrc) return;
  auto& slot = stream.history[sequence % kHistoryPackets];
  // The stored number has to be compared because slots are reused: 5 and 1029 both fall into slot
  // 5.
  if (!slot.used || slot.sequence != sequence || now_ - slot.sent > kHistoryAge) return;  // no longer kept
  if (slot.resent && now_ - *slot.resent < nack_interval()) return;
  auto original = parse_rtp(slot.packet);
  if (!original) return;
  const CodecEntry* codec = codec_by_payload_type(*t, original->payload_type);
  if (!codec || !codec->rtx_payload_type) return;
  RtpPacket rtx;
  rtx.marker = original->marker;
  rtx.payload_type = *codec->rtx_payload_type;
  rtx.sequence = stream.rtx_sequence++;
  rtx.timestamp = original->timestamp;
  rtx.ssrc = t->rtx_ssrc;
  if (auto id = extension_id(*t, kMidExtensionUri)) rtx.extensions[id] = Bytes(t->mid.begin(), t->mid.end());
  rtx.payload.reserve(original->payload.size() + 2);
  rtx.payload = u16_value(sequence);
  rtx.payload.insert(rtx.payload.end(), original->payload.begin(), original->payload.end());
  slot.resent = now_;
  if (send_packet(stream, *t, std::move(rtx), true)) ++stats_.retransmissions_sent;
}

// Finds or creates the stream for an SSRC. An SSRC already bound to another mid gives null, and so
// does a new one once 64 streams exist; on_rtp then drops the packet.
ReceiveStream* MediaStack::receive_stream_for(const std::string& mid, const Transceiver& t, std::uint32_t ssrc,
                                              const CodecEntry& codec) {
  auto it = receive_streams_.find(ssrc);
  if (it != receive_streams_.end()) return it->second->mid == mid ? it->second.get() : nullptr;
  if (receive_streams_.size() >= kMaxReceiveStreams) return nullptr;
  ReorderSettings settings;
  // Asking for packets again makes sense only if the peer accepts NACKs and has an RTX type to
  // answer with.
  settings.nack = names_feedback(codec, "nack") && codec.rtx_payload_type.has_value();
  // A gap is held open for 600 ms when retransmission can fill it. Without that, audio waits 60 ms
  // and video 600 / 4 = 150 ms, just enough for reordered packets.
  settings.give_up_after = settings.nack ? kVideoGiveUp : (t.kind == MediaKind::audio ? kAudioGiveUp : kVideoGiveUp / 4);
  auto stream = std::make_unique<ReceiveStream>(settings);
  stream->mid = mid;
  stream->kind = t.kind;
  stream->ssrc = ssrc;
  stream->clock_rate = codec.clock_rate;
  // The map owns the stream through a unique_ptr, so this pointer stays valid while other entries
  // come and go.
  auto* raw = stream.get();
  receive_streams_[ssrc] = std::move(stream);
  return raw;
}

// The primary stream an RTX packet repairs: the one the remote SDP pairs with it, else the mid's only
// video stream.
ReceiveStream* MediaStack::primary_for_rtx(const Transceiver& t, std::uint32_t rtx_ssrc) {
  // The first listed SSRC is taken as the primary stream and the second as its RTX stream.
  if (t.remote_ssrcs.size() >= 2 && t.remote_ssrcs[1] == rtx_ssrc) {
    auto it = receive_streams_.find(t.remote_ssrcs[0]);
    if (it != receive_streams_.end()) return it->second.get();
  }
  ReceiveStream* only = nullptr;
  for (auto& [ssrc, s] : receive_streams_) {
    if (s->mid != t.mid || ssrc == rtx_ssrc) continue;
    // With two candidates the repair could belong to either, so none is chosen.
    if (only) return nullptr;
    only = s.get();
  }
  return only;
}

// Takes one RTP packet from transport feedback through RTX unwrapping into the reorder buffer,
// then delivers whatever became ready. Packets without a matching codec or stream are dropped on
// the way.
void MediaStack::on_rtp(const MediaDataEvent& event) {
  auto packet = parse_rtp(event.packet);
  if (!packet) return;
  const Transceiver* t = session_->transceiver(event.mid);
  if (!t || !t->negotiated) return;
  // Noted before the payload type is examined, so packets dropped further down still appear in the
  // feedback and do not look lost to the sender's estimator.
  if (auto id = extension_id(*t, kTransportCcUri)) {
    auto it = packet->extensions.find(id);
    if (it != packet->extensions.end())
      if (auto seq = read_u16_value(it->second)) feedback_recorder_->on_packet(*seq, now_);
  }
  ++stats_.packets_received;
  bool recovered = false;
  const CodecEntry* codec = codec_by_payload_type(*t, packet->payload_type);
  ReceiveStream* stream = nullptr;
  if (!codec) {
    const CodecEntry* repaired = codec_by_rtx_type(*t, packet->payload_type);
    if (!repaired || packet->payload.size() < 2) return;  // unknown payload type
    stream = primary_for_rtx(*t, packet->ssrc);
    if (!stream) return;
    // Undoes the RTX wrapping: the first two payload bytes hold the original sequence number, so
    // 0x12 0x34 becomes 0x1234. With payload type and SSRC restored as well, the packet enters the
    // reorder buffer like the one it replaces.
    packet->sequence = static_cast<std::uint16_t>((packet->payload[0] << 8) | packet->payload[1]);
    packet->payload.erase(packet->payload.begin(), packet->payload.begin() + 2);
    packet->payload_type = repaired->payload_type;
    packet->ssrc = stream->ssrc;
    codec = repaired;
    recovered = true;
  } else {
    stream = receive_stream_for(event.mid, *t, packet->ssrc, *codec);
    if (!stream) return;
  }
  // Transport feedback names one media SSRC, and the most recently received stream supplies it.
  feedback_media_ssrc_ = stream->ssrc;
  if (auto id = extension_id(*t, kRidUri); id && !recovered) {
    auto it = packet->extensions.find(id);
    if (it != packet->extensions.end()) stream->rid = std::string(it->second.begin(), it->second.end());
  }
  stream->h264 = lower_equal(codec->name, "h264");
  // A repaired packet arrives late by the time of its request, which would inflate the jitter.
  if (!recovered) note_jitter(*stream, packet->timestamp);
  stats_.bytes_received += packet->payload.size();
  // Counts as recovered only if the buffer accepts it.
  if (stream->reorder.insert(std::move(*packet), now_) && recovered) ++stats_.packets_recovered;
  deliver_ready(*stream);
}

// Running interarrival jitter in clock units: the change in arrival time minus the change in
// timestamp, smoothed by 1/16. At 90000 Hz, 40 ms between arrivals is 3600 ticks; with timestamps
// 3000 apart the difference is 600, which moves a jitter of 0 to 37.5.
void MediaStack::note_jitter(ReceiveStream& s, std::uint32_t timestamp) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now_.time_since_epoch()).count();
  std::int64_t arrival = us * static_cast<std::int64_t>(s.clock_rate) / 1'000'000;
  // Packets of one frame share a timestamp and do not change the value, though they do renew the
  // reference below.
  if (s.last_transit && s.last_transit->second != timestamp) {
    std::int64_t d = (arrival - s.last_transit->first) -
                     static_cast<std::int32_t>(timestamp - s.last_transit->second);
    s.jitter += (std::abs(static_cast<double>(d)) - s.jitter) / 16.0;
  }
  s.last_transit = std::pair{arrival, timestamp};
}

void MediaStack::deliver_ready(ReceiveStream& stream) {
  while (auto ready = stream.reorder.pop(now_)) {
    if (ready->after_gap) stream.loss_pending = true;
    ReceivedFrame frame;
    frame.mid = stream.mid;
    frame.payload_type = ready->packet.payload_type;
    frame.ssrc = stream.ssrc;
    frame.rid = stream.rid;
    frame.arrival = ready->arrival;
    if (stream.h264) {
      auto unit = stream.assembler.push(ready->packet.payload, ready->packet.timestamp, ready->packet.marker,
                                        ready->after_gap);
      // The assembler only keeps a total, so the growth since the last look is added to the
      // statistics and marks a loss.
      if (stream.assembler.dropped() != stream.dropped_seen) {
        stats_.frames_dropped += stream.assembler.dropped() - stream.dropped_seen;
        stream.dropped_seen = stream.assembler.dropped();
        stream.loss_pending = true;
      }
      // A packet that completes no unit ends here, with loss_pending kept for the frame still to
      // come.
      if (!unit) continue;
      // Taken from the unit and not from the packet, because push can return the previous unit
      // when a new timestamp arrives.
      frame.rtp_timestamp = unit->timestamp;
      frame.payload = std::move(unit->annex_b);
    } else if (stream.kind == MediaKind::audio) {
      if (ready->packet.payload.empty()) continue;
      frame.rtp_timestamp = ready->packet.timestamp;
      frame.payload = std::move(ready->packet.payload);
    } else {
      ++stats_.frames_dropped;  // a video codec we do not depacketise
      continue;
    }
    frame.after_loss = stream.loss_pending;
    stream.loss_pending = false;
    ++stats_.frames_received;
    events_.push_back(std::move(frame));
  }
  // Adds only the growth of the buffer's loss total, so repeated calls count no packet twice.
  if (stream.reorder.lost() != stream.lost_seen) {
    stats_.packets_lost += stream.reorder.lost() - stream.lost_seen;
    stream.lost_seen = stream.reorder.lost();
  }
}

void MediaStack::send_nacks(ReceiveStream& stream) {
  auto due = stream.reorder.due_nacks(now_, nack_interval());
  if (due.empty()) return;
  Bytes out = with_empty_receiver_report(rtcp_sender_ssrc());
  append_nack(out, Nack{rtcp_sender_ssrc(), stream.ssrc, due});
  // Counts requested sequence numbers, not NACK messages.
  if (session_->send_rtcp(std::move(out))) stats_.nacks_sent += due.size();
}

void MediaStack::send_feedback() {
  if (!feedback_recorder_->has_pending()) return;
  for (auto& f : feedback_recorder_->take_feedback(rtcp_sender_ssrc(), feedback_media_ssrc_)) {
    Bytes out;
    if (append_transport_feedback(out, f) == 0) continue;
    if (session_->send_rtcp(std::move(out))) ++stats_.feedback_sent;
  }
}

// Builds one block per received stream and moves the prior totals forward. Each call therefore
// closes an interval, and an extra call would shorten the one that the next report covers.
std::vector<ReportBlock> MediaStack::report_blocks() {
  std::vector<ReportBlock> blocks;
  for (auto& [ssrc, s] : receive_streams_) {
    // A report's block count has five bits, so 31 is the most it can hold. Streams left out keep
    // their prior totals.
    if (blocks.size() >= 31) break;
    ReportBlock b;
    b.ssrc = ssrc;
    std::uint64_t expected = s->reorder.expected(), received = s->reorder.received();
    std::uint64_t expected_interval = expected - s->expected_prior;
    std::uint64_t received_interval = received - s->received_prior;
    s->expected_prior = expected;
    s->received_prior = received;
    // Duplicates can push the received count above the expected one; the test then leaves the
    // fraction alone and keeps the unsigned subtraction from wrapping. With 200 expected and 190
    // received the result is 2560 / 200 = 12, in units of 1/256.
    if (expected_interval > received_interval && expected_interval > 0)
      b.fraction_lost = static_cast<std::uint8_t>(((expected_interval - received_interval) << 8) / expected_interval);
    // The field is a signed 24-bit number, so the loss is clamped to that range and may be
    // negative after duplicates.
    b.cumulative_lost = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(expected) - static_cast<std::int64_t>(received), -0x800000, 0x7FFFFF));
    b.highest_sequence = static_cast<std::uint32_t>(s->reorder.highest());
    b.jitter = static_cast<std::uint32_t>(s->jitter);
    if (s->last_sr_arrival) {
      b.last_sender_report = s->last_sr;
      // Counted in units of 1/65536 s, so half a second is 32768.
      b.delay_since_last_sender_report = static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(now_ - *s->last_sr_arrival).count() * 65536 / 1'000'000);
    }
    blocks.push_back(b);
  }
  return blocks;
}

// Sends one compound packet: a sender report and CNAME for each stream that has sent something, or
// a single receiver report if none has. With neither senders nor blocks nothing goes out.
void MediaStack::send_reports() {
  Bytes out;
  auto blocks = report_blocks();
  bool any_sender = false;
  for (auto& [mid, s] : send_streams_) {
    if (!s->last_timestamp) continue;
    SenderReport sr;
    sr.ssrc = s->ssrc;
    sr.ntp_time = ntp_time(now_);
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(now_ - s->last_timestamp->second).count();
    // Moves the last RTP timestamp on to the present, so that it matches the NTP time beside it:
    // 20 ms later at 90000 Hz adds 1800. A frame wall clock ahead of now_ counts as zero elapsed
    // time.
    sr.rtp_timestamp = s->last_timestamp->first +
                       static_cast<std::uint32_t>(std::max<std::int64_t>(since, 0) * s->clock_rate / 1'000'000);
    sr.packet_count = s->packets;
    sr.octet_count = s->octets;
    // The blocks go only into the first sender report, so the peer does not receive them twice.
    if (!any_sender) sr.reports = blocks;
    append_sender_report(out, sr);
    append_sdes_cname(out, s->ssrc, session_->cname());
    any_sender = true;
  }
  if (!any_sender) {
    if (blocks.empty()) return;
    append_receiver_report(out, ReceiverReport{feedback_ssrc_, blocks});
    append_sdes_cname(out, feedback_ssrc_, session_->cname());
  }
  (void)session_->send_rtcp(std::move(out));
}

// Handles each part of a compound packet by type. Requests for an SSRC we do not send are ignored,
// and the rate estimate is refreshed once at the end, after the parts that may have changed it.
void MediaStack::on_rtcp(std::span<const std::uint8_t> compound) {
  for (auto& packet : parse_rtcp_compound(compound)) {
    if (auto* sr = std::get_if<SenderReport>(&packet)) {
      if (auto it = receive_streams_.find(sr->ssrc); it != receive_streams_.end()) {
        // Our next report block returns this value with the delay since arrival, from which the
        // peer computes its round trip time.
        it->second->last_sr = static_cast<std::uint32_t>(sr->ntp_time >> 16);
        it->second->last_sr_arrival = now_;
      }
      note_report_blocks(sr->reports);
    } else if (auto* rr = std::get_if<ReceiverReport>(&packet)) {
      note_report_blocks(rr->reports);
    } else if (auto* nack = std::get_if<Nack>(&packet)) {
      stats_.nacks_received += nack->sequences.size();
      if (auto* s = send_stream_by_ssrc(nack->media_ssrc))
        for (auto seq : nack->sequences) retransmit(*s, seq);
    } else if (auto* pli = std::get_if<PictureLoss>(&packet)) {
      if (auto* s = send_stream_by_ssrc(pli->media_ssrc)) {
        ++stats_.key_frame_requests_received;
        events_.push_back(KeyFrameRequest{s->mid, s->ssrc, false});
      }
    } else if (auto* fir = std::get_if<FullIntraRequest>(&packet)) {
      for (auto [ssrc, seq] : fir->entries) {
        auto* s = send_stream_by_ssrc(ssrc);
        if (!s || (s->any_fir && s->last_fir == seq)) continue;  // a repeat of a request already seen
        s->any_fir = true;
        s->last_fir = seq;
        ++stats_.key_frame_requests_received;
        events_.push_back(KeyFrameRequest{s->mid, s->ssrc, true});
      }
    } else if (auto* remb = std::get_if<Remb>(&packet)) {
      estimator_->on_remb(static_cast<double>(remb->bits_per_second));
    } else if (auto* fb = std::get_if<TransportFeedback>(&packet)) {
      ++stats_.feedback_received;
      estimator_->on_feedback(*fb, now_);
    }
  }
  update_estimate();
}

void MediaStack::note_report_blocks(const std::vector<ReportBlock>& blocks) {
  for (const auto& b : blocks) {
    // Zero means that the peer has not yet had a sender report from us, so there is nothing to
    // measure.
    if (!send_stream_by_ssrc(b.ssrc) || b.last_sender_report == 0) continue;
    std::uint32_t now_mid = ntp_middle(now_);
    // Present time minus the echoed report time minus the peer's holding time. With 1,072,090 now,
    // an echo of 1,000,000 and a delay of 65,536, the rest is 6554 units or about 100 ms. Unsigned
    // arithmetic handles the wrap, and a result below zero becomes huge and fails the limit below.
    std::uint32_t rtt = now_mid - b.last_sender_report - b.delay_since_last_sender_report;
    if (rtt > 65536u * 10) continue;  // more than 10 s: a bogus block
    stats_.round_trip_ms = static_cast<double>(rtt) * 1000.0 / 65536.0;
  }
}

void MediaStack::update_estimate() {
  // The desired rate can change during the session, so the ceiling is renewed before the estimate
  // is read.
  estimator_->set_max(static_cast<double>(session_->desired_rate()));
  double e = estimator_->estimate();
  stats_.send_estimate = e;
  // An event is queued only when the value differs from the last one reported.
  if (e != reported_estimate_) {
    reported_estimate_ = e;
    events_.push_back(SendEstimate{e});
  }
}

bool MediaStack::has_receive_stream(const std::string& mid, std::uint32_t ssrc) const {
  auto it = receive_streams_.find(ssrc);
  return it != receive_streams_.end() && it->second->mid == mid;
}

// Sends a picture loss message for a stream we already receive on this mid; an unknown SSRC is an
// error. The session is pumped straight away so that the next poll can hand out the datagram.
Status MediaStack::request_key_frame(const std::string& mid, std::uint32_t ssrc) {
  if (!has_receive_stream(mid, ssrc)) return fail("kein Empfangsstrom " + std::to_string(ssrc) + " auf " + mid);
  Bytes out = with_empty_receiver_report(rtcp_sender_ssrc());
  append_picture_loss(out, PictureLoss{rtcp_sender_ssrc(), ssrc});
  auto s = session_->send_rtcp(std::move(out));
  if (s) ++stats_.key_frame_requests_sent;
  pump_session();
  return s;
}

}  // namespace wl::webrtc
