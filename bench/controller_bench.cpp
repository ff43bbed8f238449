// The meeting controller's step with 1, 4 and 8 peers sending 640 x 360 camera video, beside decoding the
// same access units with the plain decoder; and one drawn avatar frame beside a plain fill of its buffer.
// The step runs on the window thread, so its cost counts against a 16 ms frame.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "h264/h264_decoder.h"
#include "meetrtc/avatar.h"
#include "meetrtc/meeting_session.h"
#include "meetvideo/test_pattern.h"

namespace wl {
namespace {

// A second of moving test pattern at 30 frames per second, as the peers send it.
const std::vector<Bytes>& camera_units() {
  static const std::vector<Bytes> units = [] {
    std::vector<Bytes> made;
    auto encoder = open_meeting_encoder(640, 360, 30, 700'000);
    if (!encoder) return made;
    TestPattern pattern{640, 360, 0};
    while (made.size() < 30) {
      auto unit = encode_rgb_frame(*encoder, next_test_pattern(pattern));
      if (unit && !unit->empty()) made.push_back(std::move(*unit));
    }
    return made;
  }();
  return units;
}

void report_frame_share(benchmark::State& state) {
  state.counters["anteil_16ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.016,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StepWithPeers(benchmark::State& state) {
  const auto peers = static_cast<std::uint64_t>(state.range(0));
  const auto& units = camera_units();
  MeetController c;
  c.media.media_events = std::make_shared<MediaEventQueue>();
  std::size_t next = 0;
  for (auto _ : state) {
    for (std::uint64_t peer = 1; peer <= peers; ++peer) {
      (void)c.media.media_events->send(media_event::Bild{units[next], "H264", peer, false});
    }
    next = (next + 1) % units.size();
    c.step();
  }
  report_frame_share(state);
  state.counters["bilder"] = static_cast<double>(c.camera_decoders.total_pictures);
}
BENCHMARK(BM_StepWithPeers)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PlainDecode(benchmark::State& state) {
  const auto peers = static_cast<std::size_t>(state.range(0));
  const auto& units = camera_units();
  std::vector<std::unique_ptr<H264Decoder>> decoders;
  for (std::size_t i = 0; i < peers; ++i) decoders.push_back(std::move(*H264Decoder::create(640, 360, true)));
  Bytes rgba;
  std::size_t next = 0;
  for (auto _ : state) {
    for (auto& decoder : decoders) benchmark::DoNotOptimize(decoder->decode(units[next], rgba));
    next = (next + 1) % units.size();
  }
  report_frame_share(state);
}
BENCHMARK(BM_PlainDecode)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_AvatarFrame(benchmark::State& state) {
  MeetController c;
  c.avatar_look.glasses = 1;
  c.avatar_look.beard = 1;
  c.mic_level = 0.2f;
  for (auto _ : state) {
    draw_avatar_frame(c);
    benchmark::DoNotOptimize(c.avatar_rgb.data());
  }
}
BENCHMARK(BM_AvatarFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainBufferFill(benchmark::State& state) {
  Bytes rgb(std::size_t{kAvatarFrameWidth} * kAvatarFrameHeight * 3);
  std::uint8_t value = 0;
  for (auto _ : state) {
    std::fill(rgb.begin(), rgb.end(), ++value);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_PlainBufferFill)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wl
