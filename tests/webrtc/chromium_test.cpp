// Our stack against headless Chromium, in a network namespace that holds only loopback, the SDP carried
// through a room of the test meeting server: each side offers once, with each SRTP profile; both reach
// connected, Chromium counts our RTP, we read its audio and video.
#include <gtest/gtest.h>

#include <iostream>

#include "support/browser/browser.h"
#include "support/browser/meet_link.h"
#include "support/meetserver/meet_server.h"
#include "webrtc/socket_peer.h"

namespace wl::webrtc::test {
namespace {

// Filled in by main before any test runs. Empty means the tests may run; otherwise it is the text
// they skip with.
std::string g_skip_reason;

// One run of the test: who makes the offer, the only SRTP profile our side allows, and the cipher
// text Chromium must report for it.
struct Case {
  bool we_offer;
  SrtpProfile profile;
  const char* cipher;  // as Chromium's transport stats name it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, failures would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.we_offer ? "we offer, " : "it offers, ") << c.cipher;
}

// GoogleTest accepts only unique names made of letters, digits and underscores, so the cipher
// text, which repeats between cases, can't serve as the name.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.we_offer ? "WeOffer" : "ItOffers") +
         (info.param.profile == SrtpProfile::aead_aes128_gcm ? "Gcm" : "AesCm");
}

// Chromium's inbound-rtp packet count for one kind, from its newest stats report.
std::uint64_t inbound_packets(const nlohmann::json& report, const std::string& kind) {
  // Adds up every matching entry, since one kind may have several streams. An entry without a
  // packet count adds 0.
  std::uint64_t n = 0;
  for (const auto& s : report["stats"])
    if (s.value("type", "") == "inbound-rtp" && s.value("kind", "") == kind) n += s.value("packetsReceived", 0ull);
  return n;
}

// Takes the first transport entry only. The result is empty if there is none or if it lacks the
// field.
std::string transport_field(const nlohmann::json& report, const std::string& field) {
  for (const auto& s : report["stats"])
    if (s.value("type", "") == "transport") return s.value(field, "");
  return "";
}

class ChromiumPeer : public ::testing::TestWithParam<Case> {
 protected:
  // A skip in SetUp keeps the test body from running, so no server or browser is started.
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    if (wl::test::Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  }
};

TEST_P(ChromiumPeer, ConnectsAndCarriesMediaBothWays) {
  const Case c = GetParam();
  SessionConfig config;
  // Allowing a single profile leaves nothing else to agree on, which lets the srtpCipher check at
  // the end prove that this profile was really used.
  config.srtp_profiles = {c.profile};
  SocketPeer ours(config);
  wl::test::MeetServer server;
  server.serve_file("/page.html", WL_BROWSER_PAGE, "text/html; charset=utf-8");
  wl::test::MeetLink link(server.port(), "webrtc", "wir");
  ASSERT_TRUE(link.ok());
  // The link has to be welcomed into the room before any description is sent. The browser page
  // joins the same room by name.
  ASSERT_TRUE(link.wait_message("welcome", std::chrono::seconds(20)).has_value());
  auto page = [&](const char* role) { return server.base() + "/page.html?room=webrtc&role=" + role; };
  auto started = std::chrono::steady_clock::now();
  std::optional<wl::test::Browser> browser;
  if (c.we_offer) {
    // The pending value belongs to this offer and has to be kept until accept_answer, which needs
    // it to apply the answer.
    auto [offer, pending] = three_media_offer(*ours.peer.session);
    link.send({{"t", "offer"}, {"sdp", render_sdp(offer)}});
    // The page always plays the opposite role to ours: it answers here and offers in the other
    // branch.
    browser.emplace(page("answer"));
    auto answer = link.wait_message("answer", std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value()) << browser->output();
    auto parsed = parse_sdp((*answer)["sdp"].get<std::string>());
    ASSERT_TRUE(parsed.ok()) << parsed.error_text();
    auto accepted = ours.peer.session->accept_answer(pending, *parsed);
    ASSERT_TRUE(accepted.ok()) << accepted.error_text();
  } else {
    // The offer returned here is never sent; the one answered below is Chromium's.
    three_media_offer(*ours.peer.session);
    browser.emplace(page("offer"));
    auto offer = link.wait_message("offer", std::chrono::seconds(60));
    ASSERT_TRUE(offer.has_value()) << browser->output();
    auto parsed = parse_sdp((*offer)["sdp"].get<std::string>());
    ASSERT_TRUE(parsed.ok()) << parsed.error_text();
    auto answer = ours.peer.session->accept_offer(*parsed);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    std::string text = render_sdp(*answer);
    // Ours decide the order; every retransmission entry names its codec.
    for (const auto& m : answer->media)
      for (const auto& codec : m.codecs)
        if (codec.rtx_payload_type)
          EXPECT_NE(text.find("a=fmtp:" + std::to_string(*codec.rtx_payload_type) +
                              " apt=" + std::to_string(codec.payload_type)),
                    std::string::npos);
    // Guards the two indexes below. Audio runs both ways, while video is receive-only because
    // Chromium's offer only sends it; that is why sending on "1" must fail at the end.
    ASSERT_GE(answer->media.size(), 2u);
    EXPECT_EQ(answer->media[0].codecs.front().name, "opus");
    EXPECT_EQ(answer->media[1].codecs.front().name, "VP8");
    EXPECT_EQ(answer->media[0].direction, Direction::sendrecv);
    EXPECT_EQ(answer->media[1].direction, Direction::recvonly);
    link.send({{"t", "answer"}, {"sdp", text}});
  }
  auto negotiated = std::chrono::steady_clock::now();
  // Also stops at the first error, so a failed handshake is reported at once instead of after 60
  // seconds.
  ASSERT_TRUE(pump_until({&ours}, [&] { return ours.peer.connected() || !ours.peer.errors.empty(); },
                         std::chrono::seconds(60)))
      << browser->output();
  ASSERT_TRUE(ours.peer.errors.empty()) << ours.peer.errors[0].text;
  auto since = [](auto from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
  };
  std::cout << "time to connected, ours with Chromium (" << case_name({c, 0}) << "): " << since(negotiated)
            << " ms after our side had both descriptions, " << since(started) << " ms with the browser's start\n";

  const std::string audio_mid = ours.peer.session->media("0") ? "0" : "";
  // Stops the test before the next line dereferences a medium that was not negotiated.
  ASSERT_FALSE(audio_mid.empty());
  // The packets must carry a payload type both sides agreed on, so the first negotiated one of
  // each medium is used.
  std::uint8_t audio_pt = ours.peer.session->media("0")->payload_types.front();
  std::uint8_t video_pt = ours.peer.session->media("1")->payload_types.front();
  std::uint16_t sequence = 0;
  std::uint64_t chromium_audio = 0, chromium_video = 0;
  nlohmann::json report;
  // Recounts all media events received so far for one mid, leaving out RTCP, so the thresholds
  // below apply to RTP packets only.
  auto media_from = [&](const std::string& mid) {
    auto m = ours.peer.media();
    return std::count_if(m.begin(), m.end(), [&](const MediaDataEvent& e) { return !e.rtcp && e.mid == mid; });
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each pass sends one audio and one video packet, lets the network run, and reads the newest
  // stats. It ends early once every count is reached; the checks after the loop decide the result.
  while (std::chrono::steady_clock::now() < deadline) {
    ++sequence;
    Bytes audio = rtp_packet(audio_pt, sequence, 60);
    Bytes video = rtp_packet(video_pt, sequence, 900);
    // The timestamp goes into bytes 4 to 7 of the RTP header, highest byte first. Sequence 3 gives
    // 2880, or 0x0B40, written as 00 00 0B 40.
    std::uint32_t timestamp = sequence * 960u;
    for (Bytes* p : {&audio, &video})
      for (int i = 0; i < 4; ++i) (*p)[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    (void)ours.peer.session->send_rtp("0", audio);
    (void)ours.peer.session->send_rtp("1", video);
    // The condition is never true, so this always runs for the full 20 ms, which both handles
    // traffic and paces the sending.
    pump_until({&ours}, [] { return false; }, std::chrono::milliseconds(20));
    if (auto r = link.latest("stats")) {
      report = *r;
      // Chromium's counts are running totals, so each new report replaces the old numbers instead
      // of adding to them.
      chromium_audio = inbound_packets(report, "audio");
      chromium_video = inbound_packets(report, "video");
    }
    // When Chromium offered, its video only sends: ours is refused and it counts none.
    bool video_done = c.we_offer ? chromium_video >= 20 : true;
    if (chromium_audio >= 20 && video_done && media_from("0") >= 20 && media_from("1") >= 5) break;
  }
  EXPECT_GE(chromium_audio, 20u) << report.dump().substr(0, 4000);
  if (c.we_offer) {
    EXPECT_GE(chromium_video, 20u);
  } else {
    // Our answer made this medium receive-only, so the session itself must refuse the packet.
    EXPECT_FALSE(ours.peer.session->send_rtp("1", rtp_packet(video_pt, 1, 10)).ok());
  }
  EXPECT_GE(media_from("0"), 20);
  EXPECT_GE(media_from("1"), 5);
  EXPECT_EQ(transport_field(report, "dtlsState"), "connected");
  EXPECT_EQ(transport_field(report, "srtpCipher"), c.cipher);
  EXPECT_EQ(transport_field(report, "tlsVersion"), "FEFD");  // DTLS 1.2
  EXPECT_TRUE(ours.peer.session->is_alive());
}

// The reference figure: two connections inside one page (no network hop through the test).
TEST(ChromiumLoop, TwoBrowserConnectionsConnect) {
  // This test does not use the ChromiumPeer fixture, so it has to repeat the skip checks from its
  // SetUp.
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  if (wl::test::Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
  wl::test::MeetServer server;
  server.serve_file("/page.html", WL_BROWSER_PAGE, "text/html; charset=utf-8");
  wl::test::MeetLink link(server.port(), "schleife", "wir");
  ASSERT_TRUE(link.ok());
  // The page connects to itself in this role; the link only waits for the result and carries no
  // description from us.
  wl::test::Browser browser(server.base() + "/page.html?room=schleife&role=loop");
  auto done = link.wait_message("loop-connected", std::chrono::seconds(60));
  ASSERT_TRUE(done.has_value()) << browser.output();
  std::cout << "time to connected, Chromium with Chromium: " << (*done)["ms"].get<double>()
            << " ms from createOffer, gathering included\n";
}

// Both directions with both profiles. The cipher text has to be changed together with the profile
// beside it.
INSTANTIATE_TEST_SUITE_P(Chromium, ChromiumPeer,
                         ::testing::Values(Case{true, SrtpProfile::aes128_cm_sha1_80, "SRTP_AES128_CM_HMAC_SHA1_80"},
                                           Case{true, SrtpProfile::aead_aes128_gcm, "SRTP_AEAD_AES_128_GCM"},
                                           Case{false, SrtpProfile::aes128_cm_sha1_80, "SRTP_AES128_CM_HMAC_SHA1_80"},
                                           Case{false, SrtpProfile::aead_aes128_gcm, "SRTP_AEAD_AES_128_GCM"}),
                         case_name);

}  // namespace
}  // namespace wl::webrtc::test

int main(int argc, char** argv) {
  // Runs while argc and argv are still complete, as InitGoogleTest removes its own flags from
  // them. A returned reason does not end the program; the tests report it as skipped.
  wl::webrtc::test::g_skip_reason = wl::test::enter_loopback_namespace_to_run(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
