/*
 * Turns packet arrivals into transport feedback on the receiving side, and sent packets plus the
 * peer's feedback into a send rate on the sending side. Both widen 16-bit sequence numbers to 64
 * bits, so their ordered maps keep working across a wrap. The estimator must learn of a packet
 * through on_packet_sent before feedback on it arrives; on_feedback matches the two and measure
 * adjusts the rate. Neither class locks, so calls on one object must not overlap.
 */
#include "platform/webrtc/congestion.h"

#include <algorithm>
#include <cmath>

namespace wl::webrtc {
namespace {

constexpr std::size_t kMaxRecorded = 4096;
// Losses between two feedback packets are reported up to this many; a larger jump starts afresh.
constexpr std::uint64_t kMaxReportedGap = 1000;
constexpr std::size_t kMaxSentRecords = 8192;
constexpr std::int64_t kAckedWindowUs = 500'000;
constexpr auto kDelayBaselineWindow = std::chrono::seconds(10);
constexpr double kOveruseMs = 30;
constexpr double kSteadyMs = 10;
constexpr std::size_t kLossWindow = 50;

// Picks the 64-bit number with these low 16 bits that lies nearest the highest one seen. With
// highest 0x10000FFFE, sequence 1 first gives 0x100000001, which is more than 0x8000 behind, so it
// becomes 0x100010001. Starting at 2^32 leaves room below for packets older than the first.
std::uint64_t unwrap_near(std::optional<std::uint64_t> highest, std::uint16_t sequence) {
  if (!highest) return (std::uint64_t{1} << 32) + sequence;
  std::uint64_t candidate = (*highest & ~std::uint64_t{0xFFFF}) | sequence;
  if (candidate + 0x8000 < *highest) candidate += 0x10000;
  else if (candidate > *highest + 0x8000 && candidate >= 0x10000) candidate -= 0x10000;
  return candidate;
}

std::int64_t micros(Instant t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

void TransportFeedbackRecorder::on_packet(std::uint16_t transport_sequence, Instant arrival) {
  std::uint64_t index = unwrap_near(highest_, transport_sequence);
  if (next_base_ && index < *next_base_) return;  // already reported
  if (!epoch_) epoch_ = arrival;
  // emplace keeps the first arrival time when a packet comes twice.
  arrivals_.emplace(index, arrival);
  if (!highest_ || index > *highest_) highest_ = index;
  while (arrivals_.size() > kMaxRecorded) arrivals_.erase(arrivals_.begin());
}

std::vector<TransportFeedback> TransportFeedbackRecorder::take_feedback(std::uint32_t sender_ssrc,
                                                                        std::uint32_t media_ssrc) {
  std::vector<TransportFeedback> out;
  while (!arrivals_.empty()) {
    // With next_base_ at 100 and the first arrival at 103, the report starts at 100 and lists 100
    // to 102 as missing.
    std::uint64_t base = arrivals_.begin()->first;
    // Start right after the last report so the sender learns of packets lost in between.
    if (next_base_ && (*next_base_ > base || base - *next_base_ <= kMaxReportedGap)) base = *next_base_;
    TransportFeedback f;
    f.sender_ssrc = sender_ssrc;
    f.media_ssrc = media_ssrc;
    f.base_sequence = static_cast<std::uint16_t>(base);
    f.feedback_count = feedback_count_++;
    std::int64_t first_us = micros(arrivals_.begin()->second) - micros(*epoch_);
    // The reference counts 64 ms steps since the first recorded packet, kept to 23 bits. A first
    // arrival at 200,000 us gives 3, or 192,000 us, so that packet's own offset is 8,000 us.
    f.reference_time = static_cast<std::int32_t>((first_us / 64'000) & 0x7FFFFF);
    std::int64_t reference_us = static_cast<std::int64_t>(f.reference_time) * 64'000;
    for (std::uint64_t i = base; i <= arrivals_.rbegin()->first && f.packets.size() < kMaxFeedbackStatuses; ++i) {
      auto it = arrivals_.find(i);
      TransportFeedback::Arrival a{static_cast<std::uint16_t>(i), std::nullopt};
      if (it != arrivals_.end()) a.arrival_us = micros(it->second) - micros(*epoch_) - reference_us;
      f.packets.push_back(a);
    }
    // Encoding into a throwaway buffer tells how many statuses to keep. On 0 the oldest arrival is
    // dropped, so the loop still moves on.
    Bytes probe;
    std::size_t written = append_transport_feedback(probe, f);
    if (written == 0) {
      arrivals_.erase(arrivals_.begin());
      continue;
    }
    f.packets.resize(written);
    std::uint64_t end = base + written;
    // Arrivals from end onwards stay for the next packet: base 100 with 40 statuses written
    // continues at 140.
    arrivals_.erase(arrivals_.begin(), arrivals_.lower_bound(end));
    next_base_ = end;
    out.push_back(std::move(f));
    // At most 8 packets leave per call; has_pending stays true while arrivals remain.
    if (out.size() >= 8) break;
  }
  return out;
}

BandwidthEstimator::BandwidthEstimator(EstimatorSettings settings)
    : settings_(settings), estimate_bps_(settings.start_bps) {}

std::uint64_t BandwidthEstimator::unwrap(std::uint16_t sequence) const {
  return unwrap_near(any_sent_ ? std::optional(highest_sent_) : std::nullopt, sequence);
}

void BandwidthEstimator::on_packet_sent(std::uint16_t transport_sequence, std::size_t bytes, Instant now) {
  std::uint64_t index = unwrap(transport_sequence);
  sent_[index] = Sent{now, bytes};
  if (!any_sent_ || index > highest_sent_) highest_sent_ = index;
  any_sent_ = true;
  while (sent_.size() > kMaxSentRecords) sent_.erase(sent_.begin());
}

// Acknowledged records are erased, so repeated feedback cannot count them twice. Records reported
// lost stay, so a later report can still acknowledge them.
void BandwidthEstimator::on_feedback(const TransportFeedback& f, Instant now) {
  if (!any_sent_) return;
  std::vector<Acked> acked;
  std::size_t lost = 0;
  const std::int64_t reference_us = static_cast<std::int64_t>(f.reference_time) * 64'000;
  for (const auto& p : f.packets) {
    auto it = sent_.find(unwrap(p.sequence));
    if (it == sent_.end()) continue;  // not ours, or forgotten: an absurd feedback changes nothing
    if (!p.arrival_us) {
      ++lost;
      continue;
    }
    acked.push_back(Acked{it->second.at, reference_us + *p.arrival_us, it->second.bytes});
    sent_.erase(it);
  }
  if (acked.empty() && lost == 0) return;
  measure(acked, lost, now);
}

void BandwidthEstimator::measure(const std::vector<Acked>& acked, std::size_t lost, Instant now) {
  for (const auto& a : acked) {
    acked_window_.emplace_back(a.arrival_us, a.bytes);
    // The two times come from different clocks, so this value means nothing by itself. The unknown
    // offset cancels out once the baseline is subtracted.
    double delay_ms = static_cast<double>(a.arrival_us - micros(a.sent)) / 1000.0;
    delay_samples_.emplace_back(a.sent, delay_ms);
  }
  // Packets may arrive out of order; the span and the trimming below need the oldest arrival in
  // front.
  std::sort(acked_window_.begin(), acked_window_.end());
  while (acked_window_.size() > 1 && acked_window_.back().first - acked_window_.front().first > kAckedWindowUs)
    acked_window_.pop_front();
  while (!delay_samples_.empty() && now - delay_samples_.front().first > kDelayBaselineWindow)
    delay_samples_.pop_front();
  if (acked_window_.size() >= 2) {
    std::size_t bytes = 0;
    for (const auto& [t, b] : acked_window_) bytes += b;
    // The span is at least 100 ms, so a short burst cannot fake a high rate: 12,500 bytes within
    // 20 ms count as 1 Mbit/s, not 5.
    double span_s = std::max<double>(static_cast<double>(acked_window_.back().first - acked_window_.front().first),
                                     100'000.0) / 1e6;
    acked_bps_ = static_cast<double>(bytes) * 8.0 / span_s;
  }
  // The smallest recent delay stands for an empty queue; the average excess over it is the
  // queueing delay. With no acknowledged packets, queueing stays 0.
  double baseline = 1e300;
  for (const auto& [t, d] : delay_samples_) baseline = std::min(baseline, d);
  double queueing = 0;
  for (const auto& a : acked)
    queueing += static_cast<double>(a.arrival_us - micros(a.sent)) / 1000.0 - baseline;
  if (!acked.empty()) queueing /= static_cast<double>(acked.size());
  window_lost_ += lost;
  window_reported_ += lost + acked.size();
  bool loss_measured = false;  // a window just completed: loss may lower the estimate once for it
  // loss_ keeps its value until the next window completes. Until then it can hold back growth, but
  // it triggers no further decrease.
  if (window_reported_ >= kLossWindow) {
    loss_ = static_cast<double>(window_lost_) / static_cast<double>(window_reported_);
    window_lost_ = window_reported_ = 0;
    loss_measured = true;
  }
  const double loss = loss_;

  // The first update has dt 0 and therefore no growth.
  double dt = last_update_ ? std::chrono::duration<double>(now - *last_update_).count() : 0.0;
  last_update_ = now;
  bool may_decrease = !last_decrease_ || now - *last_decrease_ > Milliseconds(300);
  // Queueing above 30 ms, or a fresh loss window above 10 %, lowers the estimate, at most once per
  // 300 ms. Queueing between 10 and 30 ms leaves it where it is unless loss lowers it.
  if ((queueing > kOveruseMs || (loss_measured && loss > 0.1)) && may_decrease) {
    // Overuse with 1,000,000 bps acknowledged aims at 850,000. For loss alone, 6 of 50 packets
    // lost is 0.12 and scales the estimate by 0.94. The min below keeps a decrease from raising
    // it.
    double target = queueing > kOveruseMs && acked_bps_ > 0 ? 0.85 * acked_bps_ : estimate_bps_ * (1 - 0.5 * loss);
    estimate_bps_ = std::min(estimate_bps_, target);
    last_decrease_ = now;
  } else if (queueing < kSteadyMs && loss < 0.02) {
    // Growth is 8 % per second, with at most one second credited per update. At an estimate of
    // 2,000,000 and 1,000,000 acknowledged, 1.5 times the rate plus 10,000 is 1,510,000, so the
    // estimate stays put.
    double grown = estimate_bps_ * std::pow(1.08, std::min(dt, 1.0));
    // Grows only while the link carries most of what is estimated (not while the sender holds back).
    double ceiling = std::max(estimate_bps_, 1.5 * acked_bps_ + 10'000);
    estimate_bps_ = std::min(grown, ceiling);
  }
  // std::clamp requires min_bps not to exceed max_bps. A maximum changed by set_max reaches the
  // estimate here, with the next measurement.
  estimate_bps_ = std::clamp(estimate_bps_, settings_.min_bps, settings_.max_bps);
}

void BandwidthEstimator::on_remb(double bits_per_second) {
  if (bits_per_second > 0) remb_bps_ = bits_per_second;
}

// The configured minimum wins over REMB: a REMB of 30,000 with the default floor still yields
// 50,000.
double BandwidthEstimator::estimate() const {
  double e = estimate_bps_;
  if (remb_bps_) e = std::min(e, *remb_bps_);
  return std::max(e, settings_.min_bps);
}

}  // namespace wl::webrtc
