#pragma once
// Transport-wide congestion control: the receiver's record of arrivals turned into feedback, and the
// sender's estimate built on that feedback (queueing delay and loss) and capped by REMB.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/webrtc/rtcp.h"
#include "platform/webrtc/transport_types.h"

namespace wl::webrtc {

class TransportFeedbackRecorder {
 public:
  void on_packet(std::uint16_t transport_sequence, Instant arrival);
  // Feedback for everything recorded since the last call (several packets when one would be too long).
  std::vector<TransportFeedback> take_feedback(std::uint32_t sender_ssrc, std::uint32_t media_ssrc);
  bool has_pending() const { return !arrivals_.empty(); }

 private:
  std::map<std::uint64_t, Instant> arrivals_;  // unwrapped sequence -> arrival
  std::optional<std::uint64_t> highest_;
  std::optional<std::uint64_t> next_base_;
  std::optional<Instant> epoch_;
  std::uint8_t feedback_count_ = 0;
};

struct EstimatorSettings {
  double start_bps = 2'000'000;
  double max_bps = 2'500'000;
  double min_bps = 50'000;
};

class BandwidthEstimator {
 public:
  explicit BandwidthEstimator(EstimatorSettings settings);
  void on_packet_sent(std::uint16_t transport_sequence, std::size_t bytes, Instant now);
  void on_feedback(const TransportFeedback& feedback, Instant now);
  void on_remb(double bits_per_second);
  void set_max(double bits_per_second) { settings_.max_bps = bits_per_second; }
  double estimate() const;
  double acked_rate() const { return acked_bps_; }

 private:
  struct Sent {
    Instant at;
    std::size_t bytes = 0;
  };
  struct Acked {
    Instant sent;
    std::int64_t arrival_us = 0;
    std::size_t bytes = 0;
  };
  std::uint64_t unwrap(std::uint16_t sequence) const;
  void measure(const std::vector<Acked>& acked, std::size_t lost, Instant now);

  EstimatorSettings settings_;
  std::map<std::uint64_t, Sent> sent_;
  std::uint64_t highest_sent_ = 0;
  bool any_sent_ = false;
  double estimate_bps_;
  std::optional<double> remb_bps_;
  double acked_bps_ = 0;
  std::deque<std::pair<std::int64_t, std::size_t>> acked_window_;  // arrival us (feedback clock), bytes
  std::deque<std::pair<Instant, double>> delay_samples_;  // send instant, one-way delay offset (ms)
  // Loss is judged over at least kLossWindow reported packets, not per feedback packet.
  std::size_t window_lost_ = 0;
  std::size_t window_reported_ = 0;
  double loss_ = 0;
  std::optional<Instant> last_update_;
  std::optional<Instant> last_decrease_;
};

}  // namespace wl::webrtc
