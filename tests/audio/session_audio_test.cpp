/*
 * Runs whole audio sessions, alone or as two ends wired to each other, and checks what they send,
 * play, log and record. A block goes from one end's microphone thread into its sink, which hands
 * it to the peer's receive_audio_block(); there it is counted, decoded, recorded if a dump is open
 * and, with sound on, queued for the speaker. The audio threads run beside the test, so shared
 * state sits behind a mutex and results are awaited with eventually(). Environment switches take
 * effect in start_session_audio(), so they are set before a start and can be cleared right after
 * it.
 */
#include "audio/session_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "audio/audio_dump.h"
#include "audio/audio_preferences.h"
#include "audio/voice_codec.h"
#include "datafiles/folders.h"
#include "audio_test_env.h"
#include "signal_check.h"
#include "support/pulse/pulse_server.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// Also resets the audio presets that apply_theme would set.
class SessionAudioTest : public test::AudioTest {
 protected:
  void SetUp() override { apply_audio_appearance(false, false, std::nullopt, std::nullopt); }
  void TearDown() override { apply_audio_appearance(false, false, std::nullopt, std::nullopt); }
};

// One end of a session: its own switches, its handle and the messages its microphone side sent.
// Shared with the audio threads, which may still deliver a block while the test drops a handle.
struct EndState {
  std::shared_ptr<AudioSwitches> switches = std::make_shared<AudioSwitches>();
  std::mutex mutex;
  std::vector<wire::AudioPacket> sent;
  SessionAudio audio;

  // Under the lock because start() and stop() exchange the handle meanwhile. When a peer started
  // earlier, its blocks meet a default-constructed handle here.
  void deliver(const wire::AudioPacket& packet) {
    std::lock_guard guard(mutex);
    receive_audio_block(audio, packet.sequence, packet.block);
  }
};

struct End {
  std::shared_ptr<EndState> state = std::make_shared<EndState>();
  // A reference, so that giving an End other switches changes the ones in the shared state. This
  // has to happen before start(), which hands them to the session.
  std::shared_ptr<AudioSwitches>& switches = state->switches;

  void start(AudioRole role, End* peer = nullptr) {
    std::shared_ptr<EndState> to = peer ? peer->state : nullptr;
    // Captures the shared states, not the End objects, which may be gone when an audio thread
    // delivers its last block.
    AudioSendSink sink = [self = state, to](WireMessage message) {
      auto* packet = message.get_if<wire::AudioPacket>();
      ASSERT_NE(packet, nullptr);
      // The peer's mutex is taken and released before this end's own. Holding both would let two
      // ends that send to each other block for good.
      if (to) to->deliver(*packet);
      std::lock_guard guard(self->mutex);
      self->sent.push_back(*packet);
    };
    // Started without the lock, since the sink may run on an audio thread at once and wants the
    // same mutex.
    SessionAudio audio = start_session_audio(switches, std::move(sink), role);
    std::lock_guard guard(state->mutex);
    state->audio = std::move(audio);
  }
  void stop() {
    // Declared before the guard and so destroyed after it: the old session is torn down with the
    // mutex free, which an audio thread inside the sink may still need.
    SessionAudio old;
    std::lock_guard guard(state->mutex);
    old = std::move(state->audio);
  }
  void receive(std::uint32_t sequence, const Bytes& block) { state->deliver(wire::AudioPacket{sequence, block}); }
  std::size_t queue_level() {
    std::lock_guard guard(state->mutex);
    return playback_queue_level(state->audio);
  }
  std::size_t count() {
    std::lock_guard guard(state->mutex);
    return state->sent.size();
  }
  std::vector<wire::AudioPacket> sent() {
    std::lock_guard guard(state->mutex);
    return state->sent;
  }
};

// Skips the 44-byte header and copies the rest as 16-bit samples in host byte order; a file with
// nothing behind the header gives an empty list.
std::vector<std::int16_t> wav_samples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<std::int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

std::string sox_info(const std::filesystem::path& path) {
  const std::string command = "sox --i '" + path.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) out += line;
    ::pclose(pipe);
  }
  return out;
}

TEST_F(SessionAudioTest, TwoEndsCarryTheToneBothWaysThroughRealDevices) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  apply_audio_appearance(false, true, std::nullopt, std::nullopt);  // speakers on, as the window would
  // Read in each start() below; it switches on host_mic_on for the host and mic_on for the viewer.
  env.set("TN_AUDIO_MIC", "1");
  End host, viewer;
  // The host sends the test tone; the viewer's microphone is the null source (silence).
  env.set("TN_AUDIO_TONE", "");
  // The host takes the tone setting while starting; clearing it afterwards leaves the viewer with
  // its real microphone.
  host.start(AudioRole::Host, &viewer);
  env.unset("TN_AUDIO_TONE");
  const auto dump = folders.root / "viewer.wav";
  env.set("TN_AUDIO_DUMP", dump.string());
  viewer.start(AudioRole::Viewer, &host);
  env.unset("TN_AUDIO_DUMP");
  EXPECT_TRUE(host.switches->host_mic_on);
  EXPECT_TRUE(viewer.switches->mic_on);

  ASSERT_TRUE(test::eventually([&] { return viewer.switches->packets_received >= 10; }));
  // What the viewer's speaker plays, recorded from the null sink's monitor.
  const auto played = pulse.record("wl_sink.monitor", 24000);
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t received_before = viewer.switches->packets_received;
  std::this_thread::sleep_for(2s);
  // Divides by the measured time, because a sleep of 2 s can take longer and would make the rate
  // look too high.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_second = (viewer.switches->packets_received - received_before) / seconds;
  ASSERT_TRUE(test::eventually([&] { return host.switches->packets_received >= 20; }))
      << viewer.switches->audio_error.get() << " sent " << viewer.switches->packets_sent << "\n" << capture_log();
  // The viewer's recording is read only after its session has ended, so both ends are stopped
  // before the WAV and the counters are compared.
  viewer.stop();
  host.stop();

  // The tone thread sleeps 20 ms per block, so a loaded machine sends a little less than 50.
  EXPECT_GT(per_second, 40.0);
  EXPECT_LT(per_second, 52.0);
  const auto sent = host.sent();
  ASSERT_GE(sent.size(), 20u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].sequence, i + 1);
    EXPECT_EQ(sent[i].block.size(), voice_block_bytes);
  }
  // 243 bytes x 8 bits x 50 per second
  EXPECT_GT(voice_block_bytes * 8 * per_second / 1000.0, 77.0);
  EXPECT_EQ(host.switches->level_out, 100u);
  EXPECT_EQ(viewer.switches->level_in, 100u);
  EXPECT_EQ(viewer.switches->audio_error.get(), "");
  EXPECT_EQ(host.switches->audio_error.get(), "");
  EXPECT_LE(host.switches->level_in, 1u);  // the viewer's silent microphone

  const auto samples = wav_samples(dump);
  EXPECT_EQ(samples.size(), viewer.switches->packets_received * 480);
  EXPECT_NEAR(test::zero_crossing_hz(samples, voice_rate), 440.0, 3.0);
  const std::string info = sox_info(dump);
  EXPECT_NE(info.find("Sample Rate    : 24000"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
  EXPECT_NE(capture_log().find("Audio-Mitschnitt: " + dump.string()), std::string::npos);

  // The speaker really played the tone.
  std::vector<std::int16_t> loud;
  // Leaves out digital silence around the tone, which would pull down the mean: 12000 x 2 / pi =
  // 7639 is expected below.
  for (auto s : played)
    if (std::abs(s) > 0) loud.push_back(s);
  ASSERT_GT(loud.size(), 12000u) << "played " << played.size();
  EXPECT_NEAR(test::zero_crossing_hz(played, voice_rate), 440.0, 5.0);
  EXPECT_NEAR(test::mean_abs(loud), 7640.0, 800.0);
  EXPECT_NE(capture_log().find("Lautsprecher: Null Output @ 48000 Hz, 2 Kanal(e)"), std::string::npos);
}

TEST_F(SessionAudioTest, EachRoleSendsByItsOwnSwitch) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  env.set("TN_AUDIO_TONE", "");
  auto shared = std::make_shared<AudioSwitches>();  // one process, host and viewer at once
  End host, viewer;
  // Must come before start(): both sessions then watch the same object, each its own flag in it.
  host.switches = viewer.switches = shared;
  host.start(AudioRole::Host);
  viewer.start(AudioRole::Viewer);
  shared->mic_on = true;  // the user unmutes the viewer session's microphone
  ASSERT_TRUE(test::eventually([&] { return viewer.count() >= 10; }));
  EXPECT_EQ(host.count(), 0u);
  shared->host_mic_on = true;
  ASSERT_TRUE(test::eventually([&] { return host.count() >= 5; }));
  shared->mic_on = false;
  // Three block periods let a block already under way arrive. The host's further blocks then give
  // the viewer time in which it must stay silent.
  std::this_thread::sleep_for(60ms);
  const std::size_t viewer_sent = viewer.count();
  ASSERT_TRUE(test::eventually([&] { return host.count() >= 15; }));
  EXPECT_EQ(viewer.count(), viewer_sent);
}

TEST_F(SessionAudioTest, MicrophoneOffSendsNothingAndReadsLevelZero) {
  test::PulseServer pulse({.tone_hz = 440.0});
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  // Values other than a plain 1, here true and 11, must not switch the microphone on.
  for (const char* value : {"", "true", "11"}) {
    if (*value) env.set("TN_AUDIO_MIC", value);
    End end;
    // A marker value: reaching 0 shows that the microphone thread wrote the level itself.
    end.switches->level_out = 77;
    end.start(AudioRole::Viewer);
    EXPECT_FALSE(end.switches->mic_on) << value;
    ASSERT_TRUE(test::eventually([&] { return end.switches->level_out == 0; })) << value;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(end.count(), 0u) << value;
    EXPECT_EQ(end.switches->packets_sent, 0u);
  }
}

TEST_F(SessionAudioTest, RealMicrophoneSendsItsToneAtTheWireRate) {
  test::PulseServer pulse({.tone_hz = 440.0});
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  env.set("TN_AUDIO_MIC", "1");
  End end, sink;
  const auto dump = folders.root / "mic.wav";
  env.set("TN_AUDIO_DUMP", dump.string());
  // This end only records what it is sent: it started with the dump path, and its own microphone
  // is switched off again below.
  sink.start(AudioRole::Viewer);
  env.unset("TN_AUDIO_DUMP");
  sink.switches->mic_on = false;
  end.start(AudioRole::Viewer, &sink);
  ASSERT_TRUE(test::eventually([&] { return end.count() >= 100; }));
  end.stop();
  sink.stop();
  const auto samples = wav_samples(dump);
  // The sink delivers a block before counting it, so 100 counted blocks are at least 100 recorded
  // ones.
  ASSERT_GE(samples.size(), 100u * 480);
  EXPECT_NEAR(test::zero_crossing_hz(std::span(samples).subspan(4800), voice_rate), 440.0, 3.0);
  EXPECT_GT(end.switches->level_out, 0u);
  EXPECT_NE(capture_log().find("Mikrofon: "), std::string::npos);
  EXPECT_EQ(end.switches->audio_error.get(), "");
}

TEST_F(SessionAudioTest, MissingDevicesEndEachThreadWithItsOwnText) {
  test::point_at_no_sound_server(env, folders.root.path());
  End end;
  end.start(AudioRole::Viewer);
  ASSERT_TRUE(test::eventually([&] { return !end.switches->audio_error.get().empty(); }));
  const auto seen = [&] {
    // Reads the text once, since the other thread may replace it between two reads.
    const auto e = end.switches->audio_error.get();
    return e == "Mikrofon: kein Aufnahmegeraet" || e == "Lautsprecher: kein Wiedergabegeraet";
  };
  EXPECT_TRUE(seen()) << end.switches->audio_error.get();
}

TEST_F(SessionAudioTest, PreferredSpeakerMatchesOnlyTheExactName) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  // Differs from the real name Null Output only in case.
  apply_audio_appearance(false, true, std::nullopt, std::string("null output"));
  End end;
  end.start(AudioRole::Viewer);
  ASSERT_TRUE(test::eventually([&] { return capture_log().find("Lautsprecher: Null Output @") != std::string::npos; }));
  EXPECT_NE(capture_log().find("Lautsprecher 'null output' nicht da - nehme den Standard"), std::string::npos);
}

TEST_F(SessionAudioTest, ReceivingCountsDecodesAndQueuesOnlyWithSoundOn) {
  test::point_at_no_sound_server(env, folders.root.path());  // no device drains the queue
  End end;
  const auto dump = folders.root / "in.wav";
  env.set("TN_AUDIO_DUMP", dump.string());
  end.start(AudioRole::Viewer);
  const Bytes block = adpcm_encode(test::sine(440, 12000, voice_rate, 480));
  // Two undecodable blocks: both count as received, but neither sets a level or adds to the
  // recording.
  end.receive(1, Bytes{1, 2});
  end.receive(2, Bytes{0, 0, 24});
  EXPECT_EQ(end.switches->packets_received, 2u);
  EXPECT_EQ(end.switches->level_in, 0u);
  end.receive(3, block);
  EXPECT_EQ(end.switches->level_in, 100u);
  EXPECT_EQ(end.queue_level(), 0u);  // sound_on is off
  end.switches->sound_on = true;
  for (std::uint32_t i = 0; i < 30; ++i) end.receive(4 + i, block);
  // 30 blocks are 14400 samples; the queue keeps the newest 12000.
  EXPECT_EQ(end.queue_level(), 12000u);
  end.stop();
  // The block received with sound off is recorded as well: 1 + 30 blocks.
  EXPECT_EQ(wav_samples(dump).size(), 31u * 480);
}

TEST(AudioDump, EmptyRecordingIsA44ByteWav) {
  test::IsolatedFolders folders;
  const auto path = folders.root / "empty.wav";
  {
    AudioDump dump;
    dump.open(path.string());
    dump.finish();
  }
  EXPECT_EQ(std::filesystem::file_size(path), 44u);
  const auto header = wav_header(0);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(bytes, std::string(header.begin(), header.end()));
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 with no samples.
  EXPECT_EQ(bytes[4], 36);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
}

TEST(AudioDump, UnwritablePathRecordsNothing) {
  AudioDump dump;
  dump.open("/nonexistent-folder/x.wav");
  // After a failed open, write() and finish() must pass without effect.
  dump.write(Samples(480, 1));
  dump.finish();
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder/x.wav"));
}

}  // namespace
}  // namespace wl
