/*
 * Checks how a meeting session is started, first through its pure helpers (address, test tone, key
 * text) and then with real sessions in this process against a loopback meeting server. A session
 * test fills the inputs, calls start_meeting_session with replaceable starters, and compares the
 * returned controller with the join message the server recorded. The start does not wait for the
 * server, so a test must wait for the join before it reads it. Releasing the controller ends the
 * session's threads, which live in the whole process, so the fixture waits for them after each
 * test and keeps one test's threads out of the next.
 */
#include "meetrtc/meeting_session.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>

#include "base/detached_threads.h"
#include "meet/meeting_key.h"
#include "support/meetserver/meet_server.h"
#include "support/process/thread_names.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::MeetRecord;
using test::MeetServer;

TEST(SignallingAddress, FromServerBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://host", "wss://host/ws"},         {"https://host/", "wss://host/ws"},
      {"https://host/meet//", "wss://host/meet/ws"}, {"https://host///", "wss://host/ws"},
      {"http://host:8080", "ws://host:8080/ws"}, {"http://", "ws:///ws"},
      {"host:8443", "wss://host:8443/ws"},       {"HTTPS://host", "wss://HTTPS://host/ws"},
      {"", "wss:///ws"},                         {"/", "wss:///ws"},
  };
  for (const auto& [base, address] : cases) EXPECT_EQ(signalling_address(base), address) << base;
}

TEST(TestTone, ContinuesItsPhaseAcrossFrames) {
  float phase = 0;
  auto first = test_tone_frame(phase);
  // The phase goes in by reference and carries over. 960 samples at 48 kHz are 20 ms, or 8.8
  // periods of 440 Hz, so a second frame starting again at zero would jump by about 11400, far
  // above the allowed step of about 693.
  auto second = test_tone_frame(phase);
  ASSERT_EQ(first.size(), 960u);
  ASSERT_EQ(second.size(), 960u);
  EXPECT_EQ(first[0], 0);
  std::vector<std::int16_t> all(first);
  all.insert(all.end(), second.begin(), second.end());
  // One continuous 440 Hz sine: no step between neighbours larger than the sine's own slope allows.
  const double largest_step = 12000.0 * 2 * M_PI * 440 / 48000 + 2;
  int peak = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(std::abs(all[i] - all[i - 1]), largest_step) << i;
    peak = std::max(peak, std::abs(static_cast<int>(all[i])));
  }
  // Neighbouring samples lie about 0.058 rad apart, so one falls within 0.029 rad of a crest and
  // reaches at least about 11995 of the amplitude 12000.
  EXPECT_GE(peak, 11990);
  EXPECT_LE(peak, 12000);
  EXPECT_GT(phase, 0.0f);
  // The phase stays within one turn (2 pi) instead of growing with each frame, which would cost a
  // float its precision in a long tone.
  EXPECT_LE(phase, 6.2831855f);
}

TEST(MeetingKey, OnlyTheTextOf32BytesGivesKeys) {
  MeetingKeyBytes secret;
  // The largest value is 31 * 7 = 217, so each one fits a byte without wrapping.
  for (std::size_t i = 0; i < secret.size(); ++i) secret.data()[i] = static_cast<std::uint8_t>(i * 7);
  const std::string text = encode_key_base64url(secret);
  // 32 bytes are 256 bits; at 6 bits per character that takes 43 characters without padding.
  ASSERT_EQ(text.size(), 43u);
  EXPECT_TRUE(parse_meeting_key(text));
  std::string wrong = text;
  // The asterisk is not in the base64url alphabet, so the length is still right and only the
  // decoding can refuse the text.
  wrong[5] = '*';
  EXPECT_FALSE(parse_meeting_key(wrong));
  EXPECT_FALSE(parse_meeting_key(text.substr(0, 42)));
  EXPECT_FALSE(parse_meeting_key(""));
}

using test::thread_names;

class MeetingSession : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TN_MEET_KANDIDAT", "127.0.0.1"); }
  // Every test has released its sessions by now: their signalling and media threads end by themselves. One that
  // tries a silent server gives up after two cycles of the 10 s handshake limit.
  void TearDown() override { EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(40))); }

  MeetingSessionInputs inputs(std::string name) {
    MeetingSessionInputs in;
    in.server_base = server_.base();
    in.room = "raum-1";
    in.password = "pw";
    in.name = std::move(name);
    in.program_number = "987654321";
    return in;
  }
  // Audio is left out unless a test asks for it: the tests have no sound server.
  static MeetingSessionStarters no_audio() {
    // Only the audio starter is replaced; the others keep their defaults. The error text matters,
    // because WithoutSoundDeviceTheSessionRuns expects it in the status.
    MeetingSessionStarters starters;
    starters.audio = [](const auto&, const auto&) -> Result<MeetAudio> { return fail("kein Mikrofon gefunden"); };
    return starters;
  }
  // Returns the first join with that name, or a JSON null when there is none, which joined() tests
  // for. Sessions within one test therefore need different names.
  nlohmann::json join_of(std::string_view name) {
    for (const auto& r : server_.messages("join")) {
      auto message = nlohmann::json::parse(r.text);
      if (message.value("name", "") == name) return message;
    }
    return {};
  }
  bool joined(std::string_view name) {
    return eventually([&] { return !join_of(name).is_null(); });
  }

  test::ScopedEnv env_;
  MeetServer server_;
};

TEST_F(MeetingSession, InvalidKeyJoinsWithoutEndToEnd) {
  auto in = inputs("Ohne");
  // The text has the length of a key but does not decode. The start must then go on without
  // encryption and say so in the join, not fail.
  in.key_text = std::string(43, '*');
  auto started = start_meeting_session(in, no_audio());
  ASSERT_TRUE(started) << started.error_text();
  EXPECT_FALSE(started->e2e);
  ASSERT_TRUE(joined("Ohne"));
  EXPECT_EQ(join_of("Ohne")["caps"]["e2e"], false);
}

TEST_F(MeetingSession, ValidKeyJoinsWithEndToEnd) {
  auto in = inputs("Mit");
  in.key_text = encode_key_base64url(new_meeting_secret());
  auto started = start_meeting_session(in, no_audio());
  ASSERT_TRUE(started) << started.error_text();
  EXPECT_TRUE(started->e2e);
  ASSERT_TRUE(joined("Mit"));
  EXPECT_EQ(join_of("Mit")["caps"]["e2e"], true);
}

TEST_F(MeetingSession, ProgramNumberGoesIntoTheJoinOnlyWithControlAllowed) {
  struct Case {
    const char* name;
    const char* number;
    bool allow;
    const char* tnid;
    bool control;
  };
  // A number of letters still goes into the join but does not allow control, digits do both, and
  // with control switched off the join carries an empty number.
  const Case cases[] = {{"Buchstaben", "abcdefghi", true, "abcdefghi", false},
                        {"Ziffern", "987654321", true, "987654321", true},
                        {"Aus", "987654321", false, "", false}};
  // Holds the controllers until the test ends, since releasing one makes its session leave the
  // room.
  std::vector<MeetController> kept;
  for (const auto& c : cases) {
    auto in = inputs(c.name);
    in.program_number = c.number;
    in.allow_control = c.allow;
    auto started = start_meeting_session(in, no_audio());
    ASSERT_TRUE(started) << started.error_text();
    EXPECT_EQ(started->control_allowed, c.control) << c.name;
    EXPECT_EQ(started->own_number, c.tnid) << c.name;
    ASSERT_TRUE(joined(c.name));
    EXPECT_EQ(join_of(c.name)["tnid"], c.tnid) << c.name;
    kept.push_back(std::move(*started));
  }
}

TEST_F(MeetingSession, WithoutSoundDeviceTheSessionRuns) {
  auto started = start_meeting_session(inputs("Stumm"), no_audio());
  ASSERT_TRUE(started) << started.error_text();
  // A failed audio start does not fail the session: its error ends up in the status behind a fixed
  // prefix, and the controller has no audio.
  EXPECT_EQ(started->status, "Kein Ton-Geraet: kein Mikrofon gefunden");
  EXPECT_FALSE(started->audio);
  EXPECT_EQ(started->log, std::vector<std::string>{"Raum raum-1 - Beitritt laeuft"});
  EXPECT_TRUE(started->noise_gate);
  EXPECT_EQ(started->gate_strictness, 45);
  EXPECT_EQ(started->own_video.camera_bitrate, 700'000u);
  EXPECT_EQ(started->screen_bitrate, 1'800'000u);
  ASSERT_TRUE(joined("Stumm"));
  EXPECT_TRUE(eventually([&] {
    // Each poll sees only the events it has just drained, so the search must succeed within the
    // batch that carries the welcome.
    for (const auto& event : drain_meet_events(started->link)) {
      if (std::holds_alternative<meet_event::Willkommen>(event)) return true;
    }
    return false;
  }));
  EXPECT_FALSE(started->media.offer.empty());
}

TEST_F(MeetingSession, MediaFailureReturnsItsErrorAndTheServerSeesJoinThenLeave) {
  auto starters = no_audio();
  // Replaces the media start with one that fails. The server still sees the join, so signalling is
  // already under way at that point and has to be ended again, which the leave and the vanished
  // thread show.
  starters.rtc = [](std::optional<MediaKeys>) -> Result<RtcSession> { return fail("UDP: kein Socket"); };
  auto started = start_meeting_session(inputs("Kaputt"), starters);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error_text(), "UDP: kein Socket");
  ASSERT_TRUE(joined("Kaputt"));
  EXPECT_TRUE(server_.wait_for_message("leave"));
  EXPECT_TRUE(eventually([] { return thread_names().count("meetsig") == 0; }, 5s));
}

TEST_F(MeetingSession, ReturnsAtOnceWhileTheServerIsSilent) {
  server_.set_upgrade_mode(test::UpgradeMode::NeverAnswer);
  const auto before = std::chrono::steady_clock::now();
  auto started = start_meeting_session(inputs("Wartet"), no_audio());
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(started) << started.error_text();
  // The handshake limit is 10 s; the start must not sit in it.
  EXPECT_LT(took, 5s);
  // The start succeeded although no connection exists yet, so callers must read the connection
  // state from the link and not from the result.
  EXPECT_FALSE(snapshot_meet_state(started->link).verbunden);
}

TEST_F(MeetingSession, ReleasingTheControllerEndsItsThreads) {
  // Sessions of earlier tests (a silent server holds one for its handshake limit) end first.
  ASSERT_TRUE(eventually([] {
    // Thread names are counted over the whole process, so the test needs a zero baseline before it
    // can tie the threads to its own session.
    auto names = thread_names();
    return names.count("meetsig") == 0 && names.count("meetrtc") == 0;
  }));
  {
    auto started = start_meeting_session(inputs("Geht"), no_audio());
    ASSERT_TRUE(started) << started.error_text();
    ASSERT_TRUE(joined("Geht"));
    EXPECT_TRUE(eventually([] {
      auto names = thread_names();
      return names.count("meetsig") >= 1 && names.count("meetrtc") == 1;
    })) << ::testing::PrintToString(thread_names());
  }
  // The controller has left its scope here, and that alone must send the leave and end both
  // threads.
  EXPECT_TRUE(server_.wait_for_message("leave"));
  EXPECT_TRUE(eventually(
      [] {
        auto names = thread_names();
        return names.count("meetsig") == 0 && names.count("meetrtc") == 0;
      },
      3s));
}

}  // namespace
}  // namespace wl
