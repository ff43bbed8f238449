#pragma once
// The media half of the stack over one transport `Session`, sans-IO like it: frames in (an Opus packet
// or an H.264 access unit in Annex B form per local mid), RTP out; RTP in, reordered, repaired by NACK
// and RTX, reassembled into frames; RTCP reports, key-frame requests, transport-wide feedback and the
// send-side bandwidth estimate. The caller drives it exactly as it would drive the `Session`.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/webrtc/webrtc_session.h"

namespace wl::webrtc {

class BandwidthEstimator;
class TransportFeedbackRecorder;
struct SendStream;
struct ReceiveStream;
struct ReportBlock;
struct RtpPacket;

// One frame for a local mid. `media_time` counts in 1/`clock_rate` s; it becomes the RTP timestamp
// (offset by the stream's random start). `wall_clock` is the capture instant (sender reports).
struct FrameToSend {
  std::uint8_t payload_type = 0;
  Instant wall_clock{};
  std::uint64_t media_time = 0;
  std::uint32_t clock_rate = 90000;
  std::span<const std::uint8_t> payload;
  // Audio only: the level of the frame in -dBov (0 loudest, 127 silence) for the audio level extension.
  std::optional<std::uint8_t> audio_level;
};

// One received frame: an Opus packet, or a complete H.264 access unit with start codes 00 00 00 01.
struct ReceivedFrame {
  std::string mid;
  std::uint8_t payload_type = 0;
  std::uint32_t ssrc = 0;
  std::optional<std::string> rid;  // RTP stream id, when the sender names one
  std::uint32_t rtp_timestamp = 0;
  Instant arrival{};  // of the frame's last packet
  // Packets or units of this stream before this frame were lost and not repaired (a decoder needs a
  // key frame to be sure of its pictures again).
  bool after_loss = false;
  Bytes payload;
};

// The remote side asks for a key frame on one of our streams (PLI, or FIR when `full_intra`).
struct KeyFrameRequest {
  std::string mid;
  std::uint32_t ssrc = 0;
  bool full_intra = false;
};

// The estimate of what we may send, in bits per second; emitted whenever it changes.
struct SendEstimate {
  double bits_per_second = 0;
};

using MediaEvent = std::variant<ConnectedEvent, IceStateEvent, ReceivedFrame, KeyFrameRequest, SendEstimate>;
using MediaOutput = std::variant<TimeoutOutput, Transmit, MediaEvent, Error>;

struct MediaStackStats {
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;  // RTP payload bytes, retransmissions excluded
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t packets_lost = 0;       // gaps given up on (neither arrived nor repaired)
  std::uint64_t packets_recovered = 0;  // arrived through RTX
  std::uint64_t frames_dropped = 0;     // incomplete or oversized units, unknown payloads
  std::uint64_t nacks_sent = 0;         // sequence numbers asked for
  std::uint64_t nacks_received = 0;
  std::uint64_t retransmissions_sent = 0;
  std::uint64_t key_frame_requests_sent = 0;
  std::uint64_t key_frame_requests_received = 0;
  std::uint64_t feedback_sent = 0;
  std::uint64_t feedback_received = 0;
  double send_estimate = 0;
  double round_trip_ms = 0;  // from report blocks; 0 until known
};

// The audio level extension's value for one PCM frame: its RMS level in -dBov, 0 (loudest) to 127.
std::uint8_t audio_level_of(std::span<const std::int16_t> pcm);

class MediaStack {
 public:
  static Result<std::unique_ptr<MediaStack>> create(SessionConfig config, Instant now);
  ~MediaStack();
  MediaStack(const MediaStack&) = delete;
  MediaStack& operator=(const MediaStack&) = delete;

  // Candidates, offers and answers go to the transport directly.
  Session& session() { return *session_; }
  const Session& session() const { return *session_; }

  MediaOutput poll();
  Status handle_datagram(const Endpoint& source, const Endpoint& destination, std::span<const std::uint8_t> data,
                         Instant now);
  void handle_timeout(Instant now);
  bool is_alive() const { return session_->is_alive(); }

  // A writer exists for a local mid once the session is connected and the mid negotiated to send.
  bool has_writer(const std::string& mid) const;
  // Packetises one frame on `mid`; refused when there is no writer, the payload type is not negotiated
  // on it, or (packetization mode 0) one NAL unit does not fit a packet.
  Status write_frame(const std::string& mid, const FrameToSend& frame);

  bool has_receive_stream(const std::string& mid, std::uint32_t ssrc) const;
  // Sends a picture loss indication for that remote stream.
  Status request_key_frame(const std::string& mid, std::uint32_t ssrc);

  const MediaStackStats& stats() const { return stats_; }

 private:
  explicit MediaStack(std::unique_ptr<Session> session, Instant now);
  void pump_session();
  Instant next_timer() const;
  Milliseconds nack_interval() const;
  void run_timers();
  void on_rtp(const MediaDataEvent& packet);
  void on_rtcp(std::span<const std::uint8_t> compound);
  void note_jitter(ReceiveStream& stream, std::uint32_t timestamp);
  void note_report_blocks(const std::vector<ReportBlock>& blocks);
  void deliver_ready(ReceiveStream& stream);
  void send_nacks(ReceiveStream& stream);
  void send_feedback();
  void send_reports();
  std::vector<ReportBlock> report_blocks();
  void retransmit(SendStream& stream, std::uint16_t sequence);
  void update_estimate();
  const Transceiver* sending_transceiver(const std::string& mid) const;
  SendStream& send_stream_for(const Transceiver& t);
  SendStream* send_stream_by_ssrc(std::uint32_t ssrc);
  ReceiveStream* receive_stream_for(const std::string& mid, const Transceiver& t, std::uint32_t ssrc,
                                    const CodecEntry& codec);
  ReceiveStream* primary_for_rtx(const Transceiver& t, std::uint32_t rtx_ssrc);
  std::uint32_t rtcp_sender_ssrc() const;
  Status send_packet(SendStream& stream, const Transceiver& t, RtpPacket packet, bool retransmission);

  std::unique_ptr<Session> session_;
  Instant now_;
  std::deque<MediaEvent> events_;
  std::deque<Transmit> out_;
  std::optional<Instant> session_timeout_;
  std::optional<Error> error_;
  std::map<std::string, std::unique_ptr<SendStream>> send_streams_;
  std::map<std::uint32_t, std::unique_ptr<ReceiveStream>> receive_streams_;
  std::unique_ptr<TransportFeedbackRecorder> feedback_recorder_;
  std::unique_ptr<BandwidthEstimator> estimator_;
  std::uint16_t next_transport_sequence_ = 1;
  std::uint32_t feedback_ssrc_ = 0;  // sender SSRC of our RTCP while no stream of ours sends
  // A peer's sender drops transport-wide feedback whose media SSRC is none of its own streams.
  std::uint32_t feedback_media_ssrc_ = 0;
  Instant next_report_{};
  Instant next_feedback_{};
  double reported_estimate_ = 0;
  MediaStackStats stats_;
};

}  // namespace wl::webrtc
