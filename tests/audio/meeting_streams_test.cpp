#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/meeting_audio.h"
#include "audio_test_env.h"
#include "signal_check.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// What the engine hands on while a peer's second of 440 Hz voice is queued for the speaker.
struct MeetingRun {
  std::vector<float> microphone, played;
  std::size_t frames = 0;
  std::size_t left_queued = 0;
};

// Runs the meeting audio until `frames` microphone frames came and the peer's voice was played out.
MeetingRun run_meeting_audio(std::size_t frames) {
  std::mutex mutex;
  MeetingRun run;
  {
    MeetingAudio audio = start_meeting_audio({}, [&](std::span<const float> mic, std::span<const float> ref) {
      std::lock_guard guard(mutex);
      ++run.frames;
      run.microphone.insert(run.microphone.end(), mic.begin(), mic.end());
      run.played.insert(run.played.end(), ref.begin(), ref.end());
    });
    append_peer_audio(*audio.mix(), 42, test::sine(440, 10000, meeting_rate, meeting_rate));
    const auto queued = [&] {
      std::lock_guard guard(audio.mix()->mutex);
      return audio.mix()->queues[42].size();
    };
    EXPECT_TRUE(test::eventually(
        [&] {
          std::lock_guard guard(mutex);
          return run.frames >= frames && queued() == 0;
        },
        20s));
    run.left_queued = queued();
  }
  std::lock_guard guard(mutex);
  return run;
}

std::vector<std::int16_t> to_i16(const std::vector<float>& values) {
  std::vector<std::int16_t> out;
  for (float v : values) out.push_back(static_cast<std::int16_t>(v * 32767));
  return out;
}

// The sine microphone reaches the engine as 48 kHz frames (the test server's sine source delivers
// in two-second chunks, so its frames come in bursts), and the speaker plays the peer out.
TEST(MeetingStreams, MicrophoneFramesCarryTheMicrophoneTone) {
  test::PulseServer pulse({.tone_hz = 440.0});
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  const MeetingRun run = run_meeting_audio(150);
  ASSERT_GE(run.frames, 150u);
  EXPECT_NEAR(test::zero_crossing_hz(to_i16(run.microphone), meeting_rate), 440.0, 3.0);
  EXPECT_EQ(run.left_queued, 0u);
}

// With a microphone that keeps time, each microphone frame comes with the frame played beside it:
// the peer's tone, as the speaker played it.
TEST(MeetingStreams, PlayedFramesCarryThePeersVoice) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  const MeetingRun run = run_meeting_audio(150);
  ASSERT_GE(run.frames, 150u);
  EXPECT_EQ(run.left_queued, 0u);
  std::vector<std::int16_t> loud;
  for (auto v : to_i16(run.played))
    if (v != 0) loud.push_back(v);
  ASSERT_GE(loud.size(), meeting_rate / 2);
  EXPECT_NEAR(test::zero_crossing_hz(loud, meeting_rate), 440.0, 5.0);
  EXPECT_NEAR(test::mean_abs(loud), 6366.0, 700.0);  // 10000 x 2 / pi
}

}  // namespace
}  // namespace wl
