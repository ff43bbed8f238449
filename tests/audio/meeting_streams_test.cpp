#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/meeting_audio.h"
#include "signal_check.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// The meeting's streams on real devices: the sine microphone reaches the engine as 48 kHz frames,
// and a peer's queued second of voice is played out by the speaker stream.
TEST(MeetingStreams, MicrophoneFramesAndPeerPlaybackOnRealDevices) {
  test::PulseServer pulse({.tone_hz = 440.0});
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  std::mutex mutex;
  std::vector<float> microphone, played;
  std::size_t frames = 0;
  std::size_t left_queued = 0;
  {
    MeetingAudio audio = start_meeting_audio({}, [&](std::span<const float> mic, std::span<const float> ref) {
      std::lock_guard guard(mutex);
      ++frames;
      microphone.insert(microphone.end(), mic.begin(), mic.end());
      played.insert(played.end(), ref.begin(), ref.end());
    });
    const auto tone = test::sine(440, 10000, meeting_rate, meeting_rate);  // one second of a peer
    append_peer_audio(*audio.mix(), 42, tone);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto queued = [&] {
      std::lock_guard guard(audio.mix()->mutex);
      return audio.mix()->queues[42].size();
    };
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard guard(mutex);
        if (frames >= 150 && queued() == 0) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    left_queued = queued();
  }
  std::lock_guard guard(mutex);
  ASSERT_GE(frames, 150u);
  std::vector<std::int16_t> mic16, played16;
  for (float v : microphone) mic16.push_back(static_cast<std::int16_t>(v * 32767));
  for (float v : played) played16.push_back(static_cast<std::int16_t>(v * 32767));
  EXPECT_NEAR(test::zero_crossing_hz(mic16, meeting_rate), 440.0, 3.0);
  EXPECT_EQ(left_queued, 0u);
  // What was played comes back beside the microphone frames, as played.
  EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](float v) { return std::abs(v) > 0.2f; }));
}

}  // namespace
}  // namespace wl
