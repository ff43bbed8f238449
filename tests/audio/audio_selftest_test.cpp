/*
 * Checks the text that the audio device report and the audio self-test produce, and the list of
 * microphone names. The device report is compared as a whole, while the self-test's report is
 * first taken apart by parse() into numbers that can be held against each other. Tests that need a
 * sound server start their own and are skipped when it does not run; the others point the
 * environment at none. Environment switches must be set before audio_selftest() is called.
 */
#include "audio/audio_selftest.h"

#include <gtest/gtest.h>

#include <regex>

#include "audio/session_audio.h"
#include "datafiles/folders.h"
#include "audio_test_env.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

using AudioReports = test::AudioTest;

// The bit rate follows from the block: 20 ms at 24000 Hz are 480 samples, and 243 bytes x 8 bits x
// 50 blocks per second = 97200 bit/s, shown as 97. The line is expected with and without devices.
const char* const wire_line = "Wire:          24000 Hz mono, 20 ms je Paket, 243 Byte = 97 kbit/s";

TEST_F(AudioReports, DeviceReportNamesTheDefaults) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  EXPECT_EQ(audio_device_report(),
            std::string("Mikrofon:      Null Input\nLautsprecher:  Null Output\n") + wire_line);
}

// A sound server without any device: the device library would stop the process here.
TEST_F(AudioReports, DeviceReportWithoutDevices) {
  test::PulseServer pulse({.null_sink = false, .null_source = false});
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  EXPECT_EQ(audio_device_report(), std::string("Mikrofon:      keines\nLautsprecher:  keiner\n") + wire_line);
}

TEST_F(AudioReports, DeviceReportWithoutSoundServer) {
  test::point_at_no_sound_server(env, folders.root.path());
  EXPECT_EQ(audio_device_report(), std::string("Mikrofon:      keines\nLautsprecher:  keiner\n") + wire_line);
}

// Numbers of one report, in the order in which parse() fills them. It initialises by position, so
// a moved field would take another's value. problem keeps its leading line break.
struct Loop {
  unsigned sent = 0;
  double rate = 0;
  unsigned returned = 0;
  unsigned kbit = 0;
  unsigned level_out = 0;
  unsigned level_in = 0;
  std::string problem;
};

// The pattern must match the whole report, so extra text fails the test. A mismatch is recorded
// and yields an all-zero Loop, so callers carry on without reading absent groups.
Loop parse(const std::string& report) {
  static const std::regex line(
      R"(Pakete gesendet (\d+) \((\d+\.\d)/s, erwartet 50\.0/s\), zurueckgespielt (\d+), Bitrate (\d+) kbit/s, )"
      R"(Pegel raus (\d+) / rein (\d+)((?:\nPROBLEM: .*)?))");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(report, m, line)) << report;
  if (m.empty()) return {};
  return {unsigned(std::stoul(m[1])), std::stod(m[2]), unsigned(std::stoul(m[3])), unsigned(std::stoul(m[4])),
          unsigned(std::stoul(m[5])), unsigned(std::stoul(m[6])), m[7]};
}

TEST_F(AudioReports, LoopWithTheToneSendsAndReturnsFiftyBlocksASecond) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  env.set("TN_AUDIO_MIC", "1");
  env.set("TN_AUDIO_TONE", "");
  const auto dump = folders.root / "loop.wav";
  env.set("TN_AUDIO_DUMP", dump.string());
  const std::string report = audio_selftest(2);
  SCOPED_TRACE(report);
  const Loop r = parse(report);
  EXPECT_GT(r.rate, 40.0);  // 20 ms sleeps per block: a loaded machine sends a little less than 50
  EXPECT_LT(r.rate, 52.0);
  EXPECT_GE(r.sent, 80u);
  // Unsigned subtraction: more blocks returned than sent would wrap to a huge number and fail here
  // too.
  EXPECT_LE(r.sent - r.returned, 2u);  // at most the last round's blocks are not fed back
  EXPECT_NEAR(r.kbit, r.rate * 243 * 8 / 1000, 1.0);  // 97 kbit/s at 50 blocks per second
  EXPECT_EQ(r.level_out, 100u);
  EXPECT_EQ(r.level_in, 100u);
  EXPECT_EQ(r.problem, "");
  // 44 bytes of WAV header, then 480 samples of 2 bytes for each returned block: 100 blocks give
  // 96044 bytes.
  EXPECT_EQ(std::filesystem::file_size(dump), 44u + 2u * 480u * r.returned);
}

TEST_F(AudioReports, LoopWithTheMicrophoneOffSendsNothing) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  const Loop r = parse(audio_selftest(1));
  EXPECT_EQ(r.sent, 0u);
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.rate, 0.0);
  EXPECT_EQ(r.kbit, 0u);
  EXPECT_EQ(r.problem, "");
}

TEST_F(AudioReports, LoopWithoutDevicesReportsTheProblem) {
  test::point_at_no_sound_server(env, folders.root.path());
  env.set("TN_AUDIO_MIC", "1");
  const Loop r = parse(audio_selftest(1));
  EXPECT_EQ(r.sent, 0u);
  // Both threads fail; the later failure is the one reported.
  EXPECT_TRUE(r.problem == "\nPROBLEM: Mikrofon: kein Aufnahmegeraet" ||
              r.problem == "\nPROBLEM: Lautsprecher: kein Wiedergabegeraet")
      << r.problem;
}

TEST_F(AudioReports, ZeroSecondsTakesNoRound) {
  test::point_at_no_sound_server(env, folders.root.path());
  const Loop r = parse(audio_selftest(0));
  EXPECT_EQ(r.returned, 0u);
}

TEST_F(AudioReports, MicrophoneListHasEachSourceOnceAndNoSpeakers) {
  test::PulseServer pulse({.tone_hz = 440.0});
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  const auto names = list_audio_endpoint_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Null Input"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Monitor of Null Output"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Null Output"), 0);
  // Two names are checked by text above; the total keeps a further source from being listed twice.
  EXPECT_EQ(names.size(), 3u);
}

}  // namespace
}  // namespace wl
