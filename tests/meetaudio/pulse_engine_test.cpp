// The meeting audio engine on a private PulseAudio server whose microphone is the speaker's own
// monitor: everything the engine plays comes straight back as echo.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "meetaudio/meet_audio.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

template <class Predicate>
bool test_wait_for(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

double rms(const std::vector<AudioFrame>& frames, std::size_t from, std::size_t to) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t f = from; f < to && f < frames.size(); ++f)
    for (auto s : frames[f]) {
      sum += static_cast<double>(s) * s;
      ++count;
    }
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

// A 440 Hz peer tone of RMS 7,071 is played at 80 % volume (0.51 linear: the echo stays below 0.7 x
// the far end, so the canceller adapts) and heard again through the monitor. From the fourth second
// on, the median frame must lie more than 26 dB below the tone played: the residual suppressor alone
// gives 26 dB (gain floor 0.05) once the filter holds the path, and the filter itself takes the
// rest. The median, because an underrun on a loaded machine shifts the path and the filter needs a
// few hops to follow. The gate is off so that it cannot hide a failure.
TEST(MeetPulse, TheSpeakersEchoIsCancelled) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  ASSERT_EQ(std::system("pactl set-default-source wl_sink.monitor >/dev/null 2>&1"), 0);
  ASSERT_EQ(std::system("pactl set-sink-volume wl_sink 80% >/dev/null 2>&1"), 0);
  auto started = start_meeting_audio(std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error_text();
  MeetAudio audio = std::move(*started);
  audio.gate_on->store(false);

  std::vector<AudioFrame> frames;
  std::size_t played = 0;
  const auto play = [&](std::size_t count) {
    std::vector<std::int16_t> tone(count);
    for (auto& s : tone) s = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440.0 * played++ / 48000.0));
    queue_peer_audio(*audio.playout, 1, tone);
  };
  play(4800);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (frames.size() < 400 && std::chrono::steady_clock::now() < deadline) {
    while (auto frame = audio.frames.try_receive()) {
      frames.push_back(std::move(*frame));
      play(960);  // keeps the queue at a steady depth, well inside its 400 ms
    }
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GE(frames.size(), 400u);
  // The echo shows in the frames before the filter has the path.
  double echo = 0.0;
  for (std::size_t f = 0; f < 50; ++f) echo = std::max(echo, rms(frames, f, f + 1));
  const double tone_rms = 10000 / std::sqrt(2.0);
  std::vector<double> late;
  for (std::size_t f = 150; f < 400; ++f) late.push_back(rms(frames, f, f + 1));
  std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
  const double residual = late[late.size() / 2];
  std::cout << "loudest echo frame " << echo << ", residual " << residual << " ("
            << 20 * std::log10(residual / tone_rms) << " dB of the tone)\n";
  audio.stop->store(true);  // the devices close before the sound server goes
  EXPECT_TRUE(test_wait_for([&] { return audio.frames.sender_gone(); }));
  ASSERT_GT(echo, 0.2 * tone_rms) << "the monitor does not carry what the speaker plays";
  EXPECT_LT(residual, 0.05 * tone_rms);
}

}  // namespace
}  // namespace wl
