// Our media layer against headless Chromium in the loopback-only namespace: we offer H.264 and Opus,
// Chromium answers; both send. We must rebuild its H.264 access units and Opus packets, answer its
// NACKs with retransmissions, and take its reports and transport-wide feedback.
#include <gtest/gtest.h>

#include <iostream>

#include "support/browser/browser.h"
#include "support/browser/meet_link.h"
#include "support/meetserver/meet_server.h"
#include "platform/webrtc/h264_rtp.h"
#include "webrtc/media_socket_peer.h"

namespace wl::webrtc::test {
namespace {

// Holds one call between our stack on a socket and a headless browser, with the offer, answer and
// page statistics carried as JSON messages through a local MeetServer. main fills g_skip_reason
// before the tests run, and the test skips itself if it is not empty. After negotiation the test
// sends synthetic audio and video in 20 ms steps, drops some outgoing datagrams on purpose and
// polls the statistics. That loop ends once its thresholds are met or after 60 seconds, and the
// expectations then judge whatever state was reached.
std::string g_skip_reason;

// Entries of the same kind are added up, and an entry without the field counts as 0, so a sparse
// report lowers the sum instead of throwing.
std::uint64_t inbound(const nlohmann::json& report, const std::string& kind, const char* field) {
  std::uint64_t n = 0;
  for (const auto& s : report["stats"])
    if (s.value("type", "") == "inbound-rtp" && s.value("kind", "") == kind) n += s.value(field, 0ull);
  return n;
}

// The low five bits of a NAL unit's first byte are its type: 0x67 & 0x1F is 7, an SPS.
bool has_nal(const Bytes& unit, std::uint8_t type) {
  for (auto nal : split_annex_b(unit))
    if (!nal.empty() && (nal[0] & 0x1F) == type) return true;
  return false;
}

SessionConfig opus_and_h264() {
  SessionConfig config;
  config.codecs.clear();
  for (const auto& c : standard_codecs())
    if (c.name == "opus" || (c.name == "H264" && fmtp_value(c.fmtp, "packetization-mode") == "1"))
      config.codecs.push_back(c);
  return config;
}

TEST(MediaChromium, FramesBothWaysAndItsNacksAreAnswered) {
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  if (wl::test::Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  MediaSocketPeer ours(opus_and_h264());
  wl::test::MeetServer server;
  server.serve_file("/page.html", WL_BROWSER_PAGE, "text/html; charset=utf-8");
  wl::test::MeetLink link(server.port(), "medien", "wir");
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(link.wait_message("welcome", std::chrono::seconds(20)).has_value());
  auto [offer, pending] = three_media_offer(ours.peer.stack->session());
  link.send({{"t", "offer"}, {"sdp", render_sdp(offer)}});
  // The browser starts only after the offer has been sent, so the offer must still reach a page
  // that joins the room later.
  wl::test::Browser browser(server.base() + "/page.html?room=medien&role=answer");
  auto answer = link.wait_message("answer", std::chrono::seconds(60));
  ASSERT_TRUE(answer.has_value()) << browser.output();
  auto parsed = parse_sdp((*answer)["sdp"].get<std::string>());
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  ASSERT_TRUE(ours.peer.stack->session().accept_answer(pending, *parsed).ok());
  ASSERT_TRUE(pump_until({&ours}, [&] { return ours.peer.connected; }, std::chrono::seconds(60))) << browser.output();

  std::uint8_t opus = MediaLink::payload_type_of(ours.peer, "0", "opus");
  std::uint8_t h264 = MediaLink::payload_type_of(ours.peer, "1", "H264");
  ASSERT_NE(opus, 0);
  ASSERT_NE(h264, 0);
  int large = 0;
  // Only datagrams above 1000 bytes are counted, because && stops before the increment for smaller
  // ones. The 15th, 30th and so on are dropped, which hits video fragments and spares the 40-byte
  // audio.
  ours.drop = [&](const Transmit& t) { return t.data.size() > 1000 && ++large % 15 == 0; };
  nlohmann::json report;
  std::uint64_t video_in = 0, nacks_by_chromium = 0;
  auto frames_on = [&](const std::string& mid) {
    std::vector<ReceivedFrame> out;
    for (auto& f : ours.peer.all<ReceivedFrame>())
      if (f.mid == mid) out.push_back(f);
    return out;
  };
  auto start = std::chrono::steady_clock::now();
  std::uint64_t tick = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    ++tick;
    Bytes audio(40, static_cast<std::uint8_t>(tick));
    audio[0] = 0x78;  // an Opus TOC byte: SILK wideband 20 ms, mono, one frame
    FrameToSend a{opus, std::chrono::steady_clock::now(), tick * 960, 48000, audio, 40};
    (void)ours.peer.stack->write_frame("0", a);
    if (tick % 2 == 0) {
      // No key frame is sent, so progress is measured in packets received by the page, not in
      // decoded pictures.
      Bytes unit = access_unit(false, 3000, static_cast<std::uint8_t>(0x20 + tick % 30));
      // One tick is 20 ms, or 1800 units at 90 kHz. Video goes out on even ticks only, so its
      // timestamps advance by 3600, which is 25 units a second.
      FrameToSend v{h264, std::chrono::steady_clock::now(), tick * 1800, 90000, unit, std::nullopt};
      (void)ours.peer.stack->write_frame("1", v);
    }
    // The condition is never true, so this runs the socket for the full 20 ms and thereby paces
    // the loop.
    pump_until({&ours}, [] { return false; }, std::chrono::milliseconds(20));
    if (auto r = link.latest("stats")) {
      report = *r;
      video_in = inbound(report, "video", "packetsReceived");
      nacks_by_chromium = inbound(report, "video", "nackCount");
    }
    const auto& s = ours.peer.stack->stats();
    // These thresholds match the expectations below; leaving earlier would make those fail on a
    // call that was merely young.
    if (video_in >= 200 && s.retransmissions_sent >= 3 && s.feedback_received >= 5 && s.round_trip_ms > 0 &&
        frames_on("1").size() >= 10 && frames_on("0").size() >= 50)
      break;
  }
  const auto& s = ours.peer.stack->stats();
  std::cout << "Chromium: " << video_in << " video packets in, " << nacks_by_chromium << " NACKs; ours: "
            << s.nacks_received << " NACKed, " << s.retransmissions_sent << " sent again, " << s.feedback_received
            << " feedback packets, estimate " << s.send_estimate << ", RTT " << s.round_trip_ms << " ms\n";
  EXPECT_GE(video_in, 200u) << report.dump().substr(0, 3000);
  EXPECT_GT(s.nacks_received, 0u);
  EXPECT_GE(s.retransmissions_sent, 3u);
  EXPECT_GE(s.feedback_received, 5u);
  EXPECT_GT(s.round_trip_ms, 0);
  auto video = frames_on("1");
  ASSERT_GE(video.size(), 10u) << "Chromium's camera as H.264";
  EXPECT_TRUE(std::any_of(video.begin(), video.end(), [](const ReceivedFrame& f) { return has_nal(f.payload, 7); }))
      << "a key frame with its SPS";
  for (const auto& f : video) EXPECT_FALSE(split_annex_b(f.payload).empty());
  EXPECT_GE(frames_on("0").size(), 50u) << "Chromium's microphone as Opus";
  EXPECT_TRUE(ours.peer.stack->is_alive());
}

}  // namespace
}  // namespace wl::webrtc::test

int main(int argc, char** argv) {
  // This comes before InitGoogleTest, which removes the flags it recognises from argv.
  wl::webrtc::test::g_skip_reason = wl::test::enter_loopback_namespace_to_run(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
