// The meeting audio engine on a device layer whose devices and callbacks the test controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "meetaudio/meet_audio.h"
#include "support/fakeaudio/fake_audio_backend.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using platform::AudioDirection;
using platform::SampleBuffer;
using platform::SampleFormat;
using test::fake_device;

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class MeetEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    backend->inputs = {fake_device("Mic A", 48000, 1, SampleFormat::F32), fake_device("Mic B", 48000, 1, SampleFormat::F32)};
    backend->outputs = {fake_device("Box", 48000, 2, SampleFormat::F32), fake_device("Kiste", 48000, 2, SampleFormat::F32)};
    platform::replace_audio_backend(backend);
  }
  void TearDown() override {
    audio = MeetAudio();
    eventually([&] { return !backend->is_open(AudioDirection::Input) && !backend->is_open(AudioDirection::Output); });
    platform::replace_audio_backend(nullptr);
  }
  void start(std::optional<std::string> mic = std::nullopt, std::optional<std::string> speaker = std::nullopt) {
    auto started = start_meeting_audio(mic, speaker);
    ASSERT_TRUE(started) << started.error_text();
    audio = std::move(*started);
    ASSERT_TRUE(eventually([&] { return backend->is_open(AudioDirection::Output); }));
  }
  // One device period of the microphone: `frames` frames of `channels` equal values.
  void speak(std::size_t frames, std::size_t channels, float value) {
    std::vector<float> values(frames * channels, value);
    ASSERT_TRUE(backend->run(AudioDirection::Input, {values.data(), values.size(), SampleFormat::F32}));
  }
  AudioFrame next_frame() {
    std::optional<AudioFrame> frame;
    EXPECT_TRUE(eventually([&] { return (frame = audio.frames.try_receive()).has_value(); }));
    return frame.value_or(AudioFrame{});
  }

  std::shared_ptr<test::FakeAudioBackend> backend = std::make_shared<test::FakeAudioBackend>();
  MeetAudio audio;
};

// 441 frames of a 44.1 kHz stereo microphone are 480 meeting samples: two periods make one frame.
TEST_F(MeetEngine, A441kHzStereoMicrophoneGivesOneFramePerTwoPeriods) {
  backend->inputs = {fake_device("Mic", 44100, 2, SampleFormat::I16)};
  start();
  const auto config = backend->opened_config(AudioDirection::Input);
  EXPECT_EQ(config.sample_rate, 44100u);
  EXPECT_EQ(config.channels, 2u);
  EXPECT_EQ(config.format, SampleFormat::F32);  // float is asked for whatever the default
  speak(441, 2, 0.25f);
  speak(441, 2, 0.25f);
  const AudioFrame frame = next_frame();
  ASSERT_EQ(frame.size(), 960u);
  for (std::size_t i = 0; i < frame.size(); ++i) ASSERT_NEAR(frame[i], 8191, 40) << i;
  EXPECT_FALSE(audio.frames.try_receive());
  speak(441, 2, 0.25f);
  speak(441, 2, 0.25f);
  EXPECT_EQ(next_frame().size(), 960u);
}

struct NameCase {
  std::optional<std::string> mic, speaker;
  const char* used_mic;
  const char* used_speaker;
};

class MeetEngineNames : public MeetEngine, public ::testing::WithParamInterface<NameCase> {};

// A name is matched byte for byte; anything else falls back to the default without a message.
TEST_P(MeetEngineNames, ChoosesTheNamedDeviceElseTheDefault) {
  const auto& c = GetParam();
  start(c.mic, c.speaker);
  EXPECT_EQ(audio.mic_name, c.used_mic);
  EXPECT_EQ(audio.speaker_name, c.used_speaker);
  ASSERT_TRUE(eventually([&] { return backend->opened(AudioDirection::Input) == c.used_mic; }));
  EXPECT_EQ(backend->opened(AudioDirection::Output), c.used_speaker);
}

INSTANTIATE_TEST_SUITE_P(Table, MeetEngineNames, ::testing::Values(
    NameCase{std::nullopt, std::nullopt, "Mic A", "Box"}, NameCase{"", "", "Mic A", "Box"},
    NameCase{"Mic B", "Kiste", "Mic B", "Kiste"}, NameCase{"mic b", "KISTE", "Mic A", "Box"},
    NameCase{"Mic B ", "Nirgends", "Mic A", "Box"}));

TEST_F(MeetEngine, StartErrorsNameWhatIsMissing) {
  backend->inputs.clear();
  EXPECT_EQ(start_meeting_audio(std::nullopt, std::nullopt).error_text(), "kein Mikrofon gefunden");
  backend->inputs = {fake_device("Mic", 48000, 1, SampleFormat::F32)};
  backend->outputs.clear();
  EXPECT_EQ(start_meeting_audio("Mic", std::nullopt).error_text(), "kein Lautsprecher gefunden");
  backend->listing_error = "Geraeteliste kaputt";
  EXPECT_EQ(start_meeting_audio("Mic", std::nullopt).error_text(), "Geraeteliste kaputt");
  EXPECT_FALSE(backend->is_open(AudioDirection::Input));
}

// A device without channels or rate is a set-up error of the thread, not a division by zero.
TEST_F(MeetEngine, ADeviceWithoutFormatEndsTheThreadWithItsText) {
  backend->outputs = {fake_device("Box", 0, 0, SampleFormat::F32)};
  ::testing::internal::CaptureStderr();
  auto started = start_meeting_audio(std::nullopt, std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_TRUE(eventually([&] { return started->frames.sender_gone(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Ton-Geraete: Standardformat von 'Box' nicht lesbar\n");
  EXPECT_FALSE(backend->is_open(AudioDirection::Input));
}

// Muted frames are zeros at the capture pace while the gate keeps learning; unmuted, sound follows.
TEST_F(MeetEngine, MuteSendsZerosWhileTheGateKeepsRunning) {
  start();
  audio.mute->store(true);
  for (int i = 0; i < 3; ++i) {
    speak(960, 1, 0.2f);
    EXPECT_EQ(next_frame(), AudioFrame(960, 0));
  }
  EXPECT_NEAR(static_cast<double>(audio.noise_floor->load()), 2000.0, 30.0);
  audio.mute->store(false);
  speak(960, 1, 0.2f);
  EXPECT_NEAR(next_frame()[500], 0.2 * 32767, 60);
}

TEST_F(MeetEngine, GateSettingsReachTheEngine) {
  start();
  audio.gate_on->store(false);
  speak(960, 1, 0.2f);
  next_frame();
  EXPECT_EQ(audio.noise_floor->load(), 0u);  // off: no floor reported
  audio.gate_on->store(true);
  for (int i = 0; i < 26; ++i) {
    speak(960, 1, 0.001f);
    next_frame();
  }
  EXPECT_FALSE(audio.gate_open->load());  // steady quiet noise after the warm-up
}

// The speaker plays the newest 19,200 samples of a peer that was pushed 30,000, on both channels,
// and what it played comes back as the echo reference.
TEST_F(MeetEngine, PeerQueueKeepsItsNewest19200Samples) {
  start();
  std::vector<std::int16_t> ramp(30000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  queue_peer_audio(*audio.playout, 9, ramp);
  {
    std::lock_guard guard(audio.playout->mutex);
    EXPECT_EQ(audio.playout->queues[9].size(), 19200u);
  }
  std::vector<float> out(960);
  ASSERT_TRUE(backend->run(AudioDirection::Output, {out.data(), out.size(), SampleFormat::F32}));
  EXPECT_EQ(out[0], 10800 / 32768.0f);
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[959], 11279 / 32768.0f);
}

// Dropping the handle ends the thread within a poll interval and closes both devices.
TEST_F(MeetEngine, DroppingTheHandleClosesBothDevicesAtOnce) {
  start();
  ASSERT_TRUE(eventually([&] { return backend->is_open(AudioDirection::Input); }));
  const auto dropped = std::chrono::steady_clock::now();
  audio = MeetAudio();
  ASSERT_TRUE(eventually([&] { return !backend->is_open(AudioDirection::Input) && !backend->is_open(AudioDirection::Output); }));
  const auto took = std::chrono::steady_clock::now() - dropped;
  // 4 ms of poll; the bound leaves room for a machine under heavy build load.
  EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
  std::cout << "stopped after " << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

TEST_F(MeetEngine, ListsBothDirectionsWithoutUnreadableNames) {
  backend->inputs.push_back(fake_device("", 48000, 1, SampleFormat::F32));
  const auto names = list_audio_devices();
  EXPECT_EQ(names.inputs, (std::vector<std::string>{"Mic A", "Mic B"}));
  EXPECT_EQ(names.outputs, (std::vector<std::string>{"Box", "Kiste"}));
  backend->listing_error = "weg";
  EXPECT_TRUE(list_audio_devices().inputs.empty());
}

}  // namespace
}  // namespace wl
