// An RTC session against headless Chromium in a network namespace that holds only loopback, the SDP carried
// through a room of the test meeting server: our offer, its answer; we send the tone and the test pattern,
// it decodes them and sends its fake microphone back.
#include <gtest/gtest.h>

#include "base/env.h"
#include "meetrtc/rtc_peers.h"
#include "support/browser/browser.h"
#include "support/browser/meet_link.h"
#include "support/meetserver/meet_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using namespace wl::test;

std::string g_skip_reason;

// Sums one counter over Chromium's inbound-rtp entries of a kind in its newest stats report.
std::uint64_t inbound(const nlohmann::json& report, const std::string& kind, const std::string& field) {
  std::uint64_t n = 0;
  for (const auto& s : report["stats"])
    if (s.value("type", "") == "inbound-rtp" && s.value("kind", "") == kind) n += s.value(field, 0ull);
  return n;
}

TEST(RtcChromium, ItDecodesOurToneAndPatternAndWeDecodeItsAudio) {
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  if (Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  Peer ours;
  MeetServer server;
  server.serve_file("/page.html", WL_BROWSER_PAGE, "text/html; charset=utf-8");
  MeetLink link(server.port(), "rtc", "wir");
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(link.wait_message("welcome", 20s).has_value());
  link.send({{"t", "offer"}, {"sdp", ours.rtc.offer}});
  Browser browser(server.base() + "/page.html?room=rtc&role=answer");
  auto answer = link.wait_message("answer", 60s);
  ASSERT_TRUE(answer.has_value()) << browser.output();
  ours.rtc.send_sdp(sdp_message::Antwort{(*answer)["sdp"].get<std::string>()});
  ASSERT_TRUE(wait_for({&ours}, [&] { return ours.connected > 0 || ours.ende.has_value(); }, 60s))
      << browser.output();
  ASSERT_FALSE(ours.ende) << *ours.ende;

  auto encoder = open_meeting_encoder(MediaFeeder::kWidth, MediaFeeder::kHeight, 15, 400'000);
  ASSERT_TRUE(encoder);
  TestPattern pattern{MediaFeeder::kWidth, MediaFeeder::kHeight, 0};
  std::uint64_t phase = 0;
  nlohmann::json report;
  const auto start = SteadyClock::now();
  auto next_audio = start, next_video = start;
  std::uint64_t frames_decoded = 0, audio_packets = 0;
  while (SteadyClock::now() - start < 60s) {
    const auto now = SteadyClock::now();
    if (now >= next_audio) {
      ours.rtc.send_audio_frame(tone(phase));
      next_audio += 20ms;
    }
    if (now >= next_video) {
      if (auto unit = encode_rgb_frame(*encoder, next_test_pattern(pattern)); unit && !unit->empty())
        ours.rtc.send_camera_unit(std::move(*unit));
      next_video += 66'667us;
    }
    ours.drain();
    if (auto r = link.latest("stats")) {
      report = *r;
      frames_decoded = inbound(report, "video", "framesDecoded");
      audio_packets = inbound(report, "audio", "packetsReceived");
    }
    if (frames_decoded >= 30 && audio_packets >= 100 && ours.tones.size() >= 100) break;
    std::this_thread::sleep_until(std::min(next_audio, next_video));
  }
  EXPECT_GE(frames_decoded, 30u) << report.dump().substr(0, 4000);
  EXPECT_GE(audio_packets, 100u);
  EXPECT_GE(ours.tones.size(), 100u);
  EXPECT_GT(ours.rtc.copy_stats().audio_received, 0u);
  EXPECT_FALSE(ours.ende);
}

}  // namespace
}  // namespace wl

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]).starts_with("--gtest_list_tests");
  if (!listing) wl::g_skip_reason = wl::test::enter_loopback_namespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
