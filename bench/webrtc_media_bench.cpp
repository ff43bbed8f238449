// The media layer: a 250-packet key frame packetised, reordered and reassembled, beside copying the same
// datagrams; and the send estimate behind a simulated 1 Mbit/s link (settling time and overshoot, one run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "platform/webrtc/congestion.h"
#include "platform/webrtc/h264_rtp.h"
#include "platform/webrtc/reorder_buffer.h"
#include "platform/webrtc/rtp_packet.h"

namespace {

using namespace wl::webrtc;
using namespace std::chrono_literals;

// Builds one H.264 key frame as RTP datagrams and times its way through ReorderBuffer and
// H264Assembler, with a plain copy of the same payloads as the yardstick. A separate simulation
// offers a fixed 2 Mbit/s stream: a small link model decides which packets arrive and when, the
// recorder turns arrivals into feedback, and BandwidthEstimator's estimate is watched until it
// settles.
constexpr std::size_t kPayload = 1148;

wl::Bytes key_frame_of(std::size_t packets) {
  wl::Bytes u{0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4, 0, 0, 0, 1, 0x65};
  // An FU-A fragment spends two payload bytes on its headers, so 250 packets carry 250 * 1146 =
  // 286500 bytes of slice. The filler has no zero bytes and so cannot form a start code.
  u.resize(u.size() + packets * (kPayload - 2), 0x5A);
  return u;
}

std::vector<wl::Bytes> datagrams_of(const wl::Bytes& unit) {
  std::vector<wl::Bytes> out;
  std::uint16_t seq = 65000;  // crosses the wrap
  auto payloads = packetize_h264(unit, kPayload, 1);
  for (auto& payload : *payloads) {
    RtpPacket p;
    p.payload_type = 127;
    p.sequence = seq++;
    p.timestamp = 9000;
    p.ssrc = 7;
    p.payload = std::move(payload);
    out.push_back(serialize_rtp(p));
  }
  // Sets the RTP marker bit on the last datagram, which ends the access unit: 0x7F becomes 0xFF.
  out.back()[1] |= 0x80;
  return out;
}

void DrainKeyFrame(benchmark::State& state) {
  auto datagrams = datagrams_of(key_frame_of(250));
  Instant now{};
  for (auto _ : state) {
    // Fresh for each iteration, because the same sequence numbers come round again.
    ReorderBuffer reorder;
    H264Assembler assembler;
    std::size_t bytes = 0;
    for (const auto& d : datagrams) {
      reorder.insert(*parse_rtp(d), now);
      while (auto r = reorder.pop(now))
        if (auto u = assembler.push(r->packet.payload, r->packet.timestamp, r->packet.marker, r->after_gap))
          bytes += u->annex_b.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["packets"] = static_cast<double>(datagrams.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * datagrams.size()));
}

void CopyKeyFrameDatagrams(benchmark::State& state) {
  auto datagrams = datagrams_of(key_frame_of(250));
  for (auto _ : state) {
    wl::Bytes out;
    for (const auto& d : datagrams) out.insert(out.end(), d.begin() + 12, d.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * datagrams.size()));
}

// 2 Mbit/s offered into a 1 Mbit/s link with a 150 ms queue; 20 s simulated.
void EstimatorBehindOneMegabit(benchmark::State& state) {
  double settle_s = -1, overshoot = 0;
  for (auto _ : state) {
    TransportFeedbackRecorder recorder;
    BandwidthEstimator estimator(EstimatorSettings{});
    Instant start{std::chrono::seconds(10)}, t = start, link_free = t;
    std::uint16_t s = 0;
    std::optional<Instant> settled;
    for (int ms = 0; ms < 20000; ms += 4) {
      Instant begin = std::max(link_free, t);
      // A packet occupies the link for 8 ms but one comes every 4 ms, so at first packet n (from
      // 0) waits 4n ms: number 37 waits 148 ms and passes, number 38 would wait 152 ms and is
      // dropped. A dropped packet is reported as sent but never recorded as received.
      if (begin - t <= 150ms) {
        estimator.on_packet_sent(s, 1000, t);
        link_free = begin + 8000us;
        recorder.on_packet(s, link_free + 20ms);
      } else {
        estimator.on_packet_sent(s, 1000, t);
      }
      ++s;
      t += 4ms;
      if (ms % 100 == 0)
        for (const auto& f : recorder.take_feedback(1, 0)) estimator.on_feedback(f, t + 20ms);
      double e = estimator.estimate();
      if (e <= 1'100'000 && !settled) settled = t;
      // An estimate between 1.10 and 1.15 Mbit/s keeps the settled state but cannot start it;
      // above that, settling begins anew.
      if (e > 1'150'000) settled.reset();
      if (settled) overshoot = std::max(overshoot, e - 1'000'000);
    }
    settle_s = settled ? std::chrono::duration<double>(*settled - start).count() : -1;
  }
  state.counters["settle_s"] = settle_s;
  state.counters["overshoot_bps"] = overshoot;
}

}  // namespace

BENCHMARK(DrainKeyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyKeyFrameDatagrams)->Unit(benchmark::kMicrosecond);
BENCHMARK(EstimatorBehindOneMegabit)->Iterations(1)->Unit(benchmark::kMillisecond);
