// Meeting audio: the echo canceller's cost per 10 ms hop, adapting or not, and its echo return loss
// enhancement beside libspeexdsp's canceller on the same signals (reference only); mouth-to-ear
// through the engine on simulated 44.1 kHz stereo devices that keep real time.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "meetaudio/echo_canceller.h"
#include "meetaudio/meet_audio.h"
#include "support/fakeaudio/fake_audio_backend.h"

namespace wl {
namespace {

constexpr std::size_t rate = 48000;

struct EchoSignals {
  std::vector<float> reference, mic;
};

// 8 s of white noise through an 80 ms decaying room response with a 10 % echo.
const EchoSignals& signals() {
  static const EchoSignals s = [] {
    EchoSignals out;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    out.reference.resize(8 * rate);
    for (auto& v : out.reference) v = 0.5f * noise(random);
    std::vector<float> h(80 * 48);
    double energy = 0;
    for (std::size_t n = 48; n < h.size(); ++n) {
      h[n] = noise(random) * std::exp(-5.0f * n / h.size());
      energy += h[n] * h[n];
    }
    for (auto& v : h) v *= static_cast<float>(0.1 / std::sqrt(energy));
    out.mic.assign(out.reference.size(), 0.0f);
    for (std::size_t n = 0; n < out.mic.size(); ++n)
      for (std::size_t k = 0; k < h.size() && k <= n; ++k) out.mic[n] += h[k] * out.reference[n - k];
    return out;
  }();
  return s;
}

double erle_db(const std::vector<float>& mic, const std::vector<float>& out, std::size_t from) {
  double in = 0, left = 0;
  for (std::size_t i = from; i < out.size(); ++i) {
    in += mic[i] * mic[i];
    left += out[i] * out[i];
  }
  return 10 * std::log10(in / std::max(left, 1e-20));
}

void CancellerHop(benchmark::State& state) {
  const bool adapting = state.range(0) != 0;
  const auto& s = signals();
  const std::vector<float> silence(s.reference.size(), 0.0f);
  const auto& reference = adapting ? s.reference : silence;
  EchoCanceller canceller;
  std::vector<float> out;
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + echo_hop > s.mic.size()) at = 0;
    auto hop = canceller.process_hop(std::span<const float, echo_hop>(s.mic.data() + at, echo_hop),
                                     std::span<const float, echo_hop>(reference.data() + at, echo_hop));
    benchmark::DoNotOptimize(hop);
    if (adapting && out.size() < s.mic.size()) out.insert(out.end(), hop.begin(), hop.end());
    at += echo_hop;
  }
  if (adapting && out.size() == s.mic.size()) state.counters["ERLE_dB_last2s"] = erle_db(s.mic, out, 6 * rate);
}
BENCHMARK(CancellerHop)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void SpeexHop(benchmark::State& state) {
  const auto& s = signals();
  SpeexEchoState* echo = speex_echo_state_init(echo_hop, 9600);
  int sample_rate = rate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &sample_rate);
  std::vector<spx_int16_t> mic(s.mic.size()), reference(s.mic.size());
  for (std::size_t i = 0; i < mic.size(); ++i) {
    mic[i] = static_cast<spx_int16_t>(s.mic[i] * 32767);
    reference[i] = static_cast<spx_int16_t>(s.reference[i] * 32767);
  }
  std::vector<spx_int16_t> hop(echo_hop);
  std::vector<float> out;
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + echo_hop > mic.size()) at = 0;
    speex_echo_cancellation(echo, mic.data() + at, reference.data() + at, hop.data());
    benchmark::DoNotOptimize(hop.data());
    if (out.size() < s.mic.size())
      for (auto v : hop) out.push_back(v / 32767.0f);
    at += echo_hop;
  }
  if (out.size() == s.mic.size()) state.counters["ERLE_dB_last2s"] = erle_db(s.mic, out, 6 * rate);
  speex_echo_state_destroy(echo);
}
BENCHMARK(SpeexHop)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Both simulated devices run 441-frame stereo periods every 10 ms; the engine's frames go straight
// back into a peer queue. A click every second on the microphone is timed until the speaker plays it.
// Run for 20 s and for 10 min (the drift: last click's delay minus the first's).
void MouthToEar44k(benchmark::State& state) {
  using platform::AudioDirection;
  using platform::SampleFormat;
  auto backend = std::make_shared<test::FakeAudioBackend>();
  backend->inputs = {test::fake_device("Mic", 44100, 2, SampleFormat::F32)};
  backend->outputs = {test::fake_device("Box", 44100, 2, SampleFormat::F32)};
  platform::replace_audio_backend(backend);
  const auto seconds = static_cast<std::size_t>(state.range(0));
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    auto audio = start_meeting_audio(std::nullopt, std::nullopt);
    if (!audio) {
      state.SkipWithError(audio.error_text().c_str());
      break;
    }
    while (!backend->is_open(AudioDirection::Output)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> done{false};
    std::thread loop([&] {
      while (!done)
        if (auto frame = audio->frames.try_receive())
          queue_peer_audio(*audio->playout, 1, *frame);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::vector<float> mic(882), speaker(882);
    // A faint room noise: a digitally silent microphone would drive the residual suppressor's
    // gains to their floor and time the suppressor's recovery instead of the path.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> room(-0.001f, 0.001f);
    std::size_t click_at = 0;  // device frame of the last click, 0 when none is on its way
    auto tick = std::chrono::steady_clock::now();
    for (std::size_t period = 0; period < seconds * 100; ++period) {
      const std::size_t first = period * 441;
      for (auto& v : mic) v = room(random);
      if (period % 100 == 50) {
        std::fill(mic.begin(), mic.end(), 0.8f);  // 10 ms
        click_at = first;
      }
      backend->run(AudioDirection::Input, {mic.data(), mic.size(), SampleFormat::F32});
      backend->run(AudioDirection::Output, {speaker.data(), speaker.size(), SampleFormat::F32});
      for (std::size_t i = 0; click_at && i < 441; ++i)
        if (speaker[2 * i] > 0.2f) {
          latencies_ms.push_back((first + i - click_at) * 1000.0 / 44100);
          click_at = 0;
        }
      tick += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(tick);
    }
    done = true;
    loop.join();
  }
  platform::replace_audio_backend(nullptr);
  if (latencies_ms.empty()) return;
  state.counters["clicks"] = static_cast<double>(latencies_ms.size());
  state.counters["mouth_to_ear_ms_first"] = latencies_ms.front();
  state.counters["mouth_to_ear_ms_max"] = *std::max_element(latencies_ms.begin(), latencies_ms.end());
  state.counters["drift_ms"] = latencies_ms.back() - latencies_ms.front();
}
BENCHMARK(MouthToEar44k)->Arg(20)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace wl
