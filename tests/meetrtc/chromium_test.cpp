// An RTC session against headless Chromium in a network namespace that holds only loopback, the SDP carried
// through a room of the test meeting server: our offer, its answer; we send the tone and the test pattern,
// it decodes them and sends its fake microphone back; with fake devices fed from files of our own, each side
// checks the other's tone and bars.
#include <gtest/gtest.h>

#include "base/env.h"
#include "meetrtc/fake_devices.h"
#include "meetrtc/rtc_peers.h"
#include "support/browser/browser.h"
#include "support/browser/meet_link.h"
#include "support/meetserver/meet_server.h"
#include "support/tempenv/temp_env.h"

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

// Our 440 Hz tone every 20 ms and the test pattern 15 times a second, at their real pace.
struct OwnMedia {
  Result<MeetingEncoder> encoder = open_meeting_encoder(MediaFeeder::kWidth, MediaFeeder::kHeight, 15, 400'000);
  TestPattern pattern{MediaFeeder::kWidth, MediaFeeder::kHeight, 0};
  std::uint64_t phase = 0;
  SteadyClock::time_point next_audio = SteadyClock::now(), next_video = next_audio;

  // Sends what is due; returns when the next is.
  SteadyClock::time_point send_due(Peer& ours) {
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
    return std::min(next_audio, next_video);
  }
};

// The test meeting server serving the page, our participant in its room and Chromium answering our offer.
struct ChromiumCall {
  MeetServer server;
  MeetLink link{server.port(), "rtc", "wir"};
  std::unique_ptr<Browser> browser;

  // `offer` is what Chromium gets: our session's offer, or that offer with its codecs reordered.
  void connect(Peer& ours, const std::string& query, const std::vector<std::string>& extra = {},
               std::optional<std::string> offer = {}) {
    server.serve_file("/page.html", WL_BROWSER_PAGE, "text/html; charset=utf-8");
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(link.wait_message("welcome", 20s).has_value());
    link.send({{"t", "offer"}, {"sdp", offer.value_or(ours.rtc.offer)}});
    browser = std::make_unique<Browser>(server.base() + "/page.html?room=rtc&role=answer" + query, extra);
    auto answer = link.wait_message("answer", 60s);
    ASSERT_TRUE(answer.has_value()) << browser->output();
    ours.rtc.send_sdp(sdp_message::Antwort{(*answer)["sdp"].get<std::string>()});
    ASSERT_TRUE(wait_for({&ours}, [&] { return ours.connected > 0 || ours.ende.has_value(); }, 60s))
        << browser->output();
    ASSERT_FALSE(ours.ende) << *ours.ende;
  }
};

TEST(RtcChromium, ItDecodesOurToneAndPatternAndWeDecodeItsAudio) {
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  if (Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  Peer ours;
  ChromiumCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(ours, ""));
  MeetLink& link = call.link;

  OwnMedia media;
  ASSERT_TRUE(media.encoder);
  nlohmann::json report;
  const auto start = SteadyClock::now();
  std::uint64_t frames_decoded = 0, audio_packets = 0;
  while (SteadyClock::now() - start < 60s) {
    const auto wake = media.send_due(ours);
    ours.drain();
    if (auto r = link.latest("stats")) {
      report = *r;
      frames_decoded = inbound(report, "video", "framesDecoded");
      audio_packets = inbound(report, "audio", "packetsReceived");
    }
    if (frames_decoded >= 30 && audio_packets >= 100 && ours.tones.size() >= 100) break;
    std::this_thread::sleep_until(wake);
  }
  EXPECT_GE(frames_decoded, 30u) << report.dump().substr(0, 4000);
  EXPECT_GE(audio_packets, 100u);
  EXPECT_GE(ours.tones.size(), 100u);
  EXPECT_GT(ours.rtc.copy_stats().audio_received, 0u);
  EXPECT_FALSE(ours.ende);
}

TEST(RtcChromium, FakeDevicesOfOurPatternAndToneAreSeenAndHeardBothWays) {
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  if (Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  TempDir files;
  const auto y4m = files.path() / "muster.y4m", wav = files.path() / "ton.wav";
  write_pattern_y4m(y4m, 60);
  write_tone_wav(wav);
  Peer ours;
  ChromiumCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(ours, "&check=1",
                                       {"--use-file-for-fake-video-capture=" + y4m.string(),
                                        "--use-file-for-fake-audio-capture=" + wav.string()},
                                       h264_first(ours.rtc.offer)));
  OwnMedia media;
  ASSERT_TRUE(media.encoder);
  nlohmann::json page;
  double page_frequency = 0;
  int page_bars = 0, our_bars = 0;
  double our_share = 0;
  std::size_t checked_pictures = 0;
  auto decoder = H264Decoder::create(MediaFeeder::kWidth, MediaFeeder::kHeight, true);
  ASSERT_TRUE(decoder);
  Bytes rgba;
  const auto start = SteadyClock::now();
  while (SteadyClock::now() - start < 90s) {
    const auto wake = media.send_due(ours);
    ours.drain();
    for (; checked_pictures < ours.pictures.size(); ++checked_pictures) {
      auto size = (*decoder)->decode(ours.pictures[checked_pictures].data, rgba);
      if (size && *size) our_bars = std::max(our_bars, check_picture(rgba, (*size)->width, (*size)->height).bar_colours);
    }
    if (ours.tones.size() >= 50) our_share = median_tone_share(ours.tones, 50, 440);
    if (auto r = call.link.latest("media-check")) {
      page = *r;
      page_frequency = page.value("frequency", 0.0);
      page_bars = bar_colours_among(page["pixels"]);
    }
    if (std::abs(page_frequency - 440) < 15 && page_bars >= 4 && our_bars >= 4 && our_share > 0.5) break;
    std::this_thread::sleep_until(wake);
  }
  std::cout << "Seite: " << page_frequency << " Hz, " << page_bars << " Balkenfarben; wir: Anteil 440 Hz "
            << our_share << ", " << our_bars << " Balkenfarben in " << ours.pictures.size() << " Bildern\n";
  EXPECT_NEAR(page_frequency, 440, 15) << page.dump().substr(0, 2000);
  EXPECT_GE(page_bars, 4) << page.dump().substr(0, 2000);
  EXPECT_GE(our_bars, 4) << "Chromium's fake camera, decoded by us; its last stats: "
                         << call.link.latest("stats").value_or(nlohmann::json{}).dump().substr(0, 3000) << "\n"
                         << call.browser->output().substr(0, 4000);
  EXPECT_GT(our_share, 0.5) << "Chromium's fake microphone, decoded by us";
  EXPECT_FALSE(ours.ende);
}

// Chromium's sender estimate rests on our transport-wide feedback for its camera and microphone: on an
// unlimited loopback it must climb well past its start (300 kbit/s), not sink to its floor.
TEST(RtcChromium, ItsSendEstimateRisesOnOurFeedback) {
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  if (Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  env_set("TN_MEET_KANDIDAT", "127.0.0.1");
  Peer ours;
  ChromiumCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(ours, "", {}, h264_first(ours.rtc.offer)));
  OwnMedia media;
  ASSERT_TRUE(media.encoder);
  double highest = 0;
  const auto start = SteadyClock::now();
  while (SteadyClock::now() - start < 20s && highest <= 600'000) {
    const auto wake = media.send_due(ours);
    ours.drain();
    if (auto r = call.link.latest("stats")) highest = std::max(highest, available_outgoing_bitrate(*r));
    std::this_thread::sleep_until(wake);
  }
  std::cout << "Chromium availableOutgoingBitrate: " << highest << " bit/s nach "
            << std::chrono::duration<double>(SteadyClock::now() - start).count() << " s\n";
  EXPECT_GT(highest, 600'000) << call.link.latest("stats").value_or(nlohmann::json{}).dump().substr(0, 3000);
  EXPECT_FALSE(ours.ende);
}

}  // namespace
}  // namespace wl

int main(int argc, char** argv) {
  wl::g_skip_reason = wl::test::enter_loopback_namespace_to_run(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
