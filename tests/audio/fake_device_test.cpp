// Session audio against a device layer whose devices the test defines and whose callbacks it runs:
// formats and rates that the sound server here never reports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/audio_preferences.h"
#include "audio/session_audio.h"
#include "audio/voice_codec.h"
#include "audio_test_env.h"
#include "platform/audio/audio_device.h"
#include "signal_check.h"
#include "support/fakeaudio/fake_audio_backend.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using platform::AudioDeviceInfo;
using platform::AudioDirection;
using platform::SampleBuffer;
using platform::SampleFormat;

using FakeBackend = test::FakeAudioBackend;

AudioDeviceInfo device(std::string name, std::uint32_t rate, std::uint16_t channels, SampleFormat format) {
  return test::fake_device(std::move(name), rate, channels, format);
}

// Runs one viewer session on the fake backend and collects the voice packets it sends. A test
// fills the backend's device lists and sets preferences and environment first, then calls start(),
// waits until the stream is open and plays the device itself through backend->run().
class FakeDeviceTest : public test::AudioTest {
 protected:
  void SetUp() override { platform::replace_audio_backend(backend); }
  void TearDown() override {
    // The session is dropped while the fake backend is still installed. Backend and preferences
    // are set for the whole process, so both are put back or the next test would start with them.
    audio = SessionAudio();
    platform::replace_audio_backend(nullptr);
    apply_audio_appearance(false, false, std::nullopt, std::nullopt);
  }
  void start() {
    // The sink runs on an audio thread while the test reads sent, hence the lock. Messages of
    // another kind are dropped.
    audio = start_session_audio(switches, [this](WireMessage m) {
      std::lock_guard guard(mutex);
      if (auto* p = m.get_if<wire::AudioPacket>()) sent.push_back(*p);
    }, AudioRole::Viewer);
  }
  // Takes the mutex itself; calling it with the mutex held would lock it twice.
  std::size_t sent_count() {
    std::lock_guard guard(mutex);
    return sent.size();
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<AudioSwitches> switches = std::make_shared<AudioSwitches>();
  std::mutex mutex;
  std::vector<wire::AudioPacket> sent;
  SessionAudio audio;
};

TEST_F(FakeDeviceTest, AnI32MicrophoneEndsOnlyTheMicrophoneThread) {
  backend->inputs = {device("Mic", 48000, 2, SampleFormat::I32)};
  backend->outputs = {device("Box", 48000, 2, SampleFormat::F32)};
  start();
  ASSERT_TRUE(test::eventually([&] { return !switches->audio_error.get().empty(); }));
  EXPECT_EQ(switches->audio_error.get(), "Mikrofon: Aufnahmeformat I32 nicht unterstuetzt");
  // The two threads fail separately: with the microphone's error already set, the speaker must
  // still open and accept a callback.
  ASSERT_TRUE(test::eventually([&] { return backend->opened(AudioDirection::Output) == "Box"; }));
  // 960 values are 480 stereo frames, 10 ms at 48 kHz.
  std::vector<float> out(960);
  EXPECT_TRUE(backend->run(AudioDirection::Output, {out.data(), out.size(), SampleFormat::F32}));
}

TEST_F(FakeDeviceTest, AnF64SpeakerEndsThePlaybackThreadWithItsFormat) {
  backend->outputs = {device("Box", 48000, 2, SampleFormat::F64)};
  backend->inputs = {device("Mic", 48000, 2, SampleFormat::F32)};
  start();
  ASSERT_TRUE(test::eventually([&] { return !switches->audio_error.get().empty(); }));
  EXPECT_EQ(switches->audio_error.get(), "Lautsprecher: Wiedergabeformat F64 nicht unterstuetzt");
}

// 10 ms of a 48 kHz stereo float microphone are 240 wire samples: a block leaves every 20 ms.
TEST_F(FakeDeviceTest, AStereoFloatMicrophoneSendsOneBlockPer20ms) {
  backend->inputs = {device("Mic", 48000, 2, SampleFormat::F32)};
  backend->outputs = {device("Box", 48000, 2, SampleFormat::F32)};
  env.set("TN_AUDIO_MIC", "1");
  start();
  ASSERT_TRUE(test::eventually([&] { return backend->opened(AudioDirection::Input) == "Mic"; }));
  const auto tone = test::sine(440, 12000, 48000, 4800);  // 100 ms
  // Ten callbacks of 480 frames make 2400 wire samples, which is five blocks of 480.
  for (std::size_t at = 0; at < tone.size(); at += 480) {
    std::vector<float> stereo;
    for (std::size_t i = at; i < at + 480; ++i) stereo.insert(stereo.end(), 2, tone[i] / 32767.0f);
    ASSERT_TRUE(backend->run(AudioDirection::Input, {stereo.data(), stereo.size(), SampleFormat::F32}));
    std::this_thread::sleep_for(12ms);  // the microphone thread takes what came every 10 ms
  }
  ASSERT_TRUE(test::eventually([&] { return sent_count() >= 5; }));
  // Time for a sixth block to show up, so that the exact count below means something.
  std::this_thread::sleep_for(30ms);
  std::lock_guard guard(mutex);
  EXPECT_EQ(sent.size(), 5u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].sequence, i + 1);
    EXPECT_EQ(sent[i].block.size(), 243u);
  }
  EXPECT_EQ(switches->level_out, 100u);
}

TEST_F(FakeDeviceTest, PreferredMicrophoneByExactName) {
  backend->inputs = {device("Mic A", 48000, 1, SampleFormat::I16), device("Mic B", 48000, 1, SampleFormat::I16)};
  backend->outputs = {device("Box", 48000, 2, SampleFormat::F32)};
  // Mic B is second in the list, so opening it shows that the name decided; Kiste does not exist
  // and must lead to the default speaker.
  apply_audio_appearance(false, false, std::string("Mic B"), std::string("Kiste"));
  start();
  ASSERT_TRUE(test::eventually([&] { return backend->opened(AudioDirection::Input) == "Mic B"; }));
  ASSERT_TRUE(test::eventually([&] { return backend->opened(AudioDirection::Output) == "Box"; }));
  // The device in use is logged once its stream is open, after the backend saw the open.
  EXPECT_TRUE(test::eventually([&] { return capture_log().find("Mikrofon: Mic B @ 48000 Hz, 1 Kanal(e)") != std::string::npos; }))
      << capture_log();
  // Read without waiting: this relies on the fallback being logged before Box is opened, which has
  // already been seen.
  EXPECT_NE(capture_log().find("Lautsprecher 'Kiste' nicht da - nehme den Standard"), std::string::npos);
  EXPECT_EQ(capture_log().find("Mikrofon 'Mic B' nicht da"), std::string::npos);
}

// Received voice reaches a 44.1 kHz unsigned 16-bit speaker on both channels, after the 40 ms wait.
TEST_F(FakeDeviceTest, AnUnsignedSpeakerPlaysTheReceivedTone) {
  backend->outputs = {device("Box", 44100, 2, SampleFormat::U16)};
  backend->inputs = {device("Mic", 48000, 1, SampleFormat::I16)};
  // The second flag turns the speakers on; with sound off, received blocks are not queued.
  apply_audio_appearance(false, true, std::nullopt, std::nullopt);
  start();
  ASSERT_TRUE(test::eventually([&] { return backend->opened(AudioDirection::Output) == "Box"; }));
  std::vector<std::uint16_t> out(441 * 2);
  ASSERT_TRUE(backend->run(AudioDirection::Output, {out.data(), out.size(), SampleFormat::U16}));
  EXPECT_EQ(out, std::vector<std::uint16_t>(882, 32768));  // silence is the midpoint
  // 960 samples at 24 kHz are the 40 ms the queue waits for, sent as two blocks; one alone would
  // leave the speaker silent.
  const auto tone = test::sine(440, 12000, 24000, 960);
  receive_audio_block(audio, 1, adpcm_encode(std::span(tone).subspan(0, 480)));
  receive_audio_block(audio, 2, adpcm_encode(std::span(tone).subspan(480, 480)));
  ASSERT_TRUE(backend->run(AudioDirection::Output, {out.data(), out.size(), SampleFormat::U16}));
  double sum = 0;
  for (std::size_t i = 0; i < 441; ++i) {
    ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    sum += std::abs(static_cast<int>(out[2 * i]) - 32768);
  }
  // The mean of a rectified sine is its peak x 2 / pi: 12000 gives 7639.
  EXPECT_NEAR(sum / 441, 7640, 700);
  // 441 frames at 44.1 kHz last 10 ms, or 240 samples at 24 kHz. The silent callback before took
  // nothing.
  EXPECT_EQ(playback_queue_level(audio), 960u - 240u);
}

}  // namespace
}  // namespace wl
