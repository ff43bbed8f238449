// Two RTC sessions through the loopback proxy: media across a path that loses everything for a while.
#include <gtest/gtest.h>

#include <regex>

#include "meetrtc/rtc_peers.h"
#include "support/udpproxy/udp_proxy.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using namespace wl::test;

std::uint16_t candidate_port(const std::string& sdp) {
  std::smatch m;
  if (!std::regex_search(sdp, m, std::regex("a=candidate:\\S+ 1 udp \\d+ 127\\.0\\.0\\.1 (\\d+) "))) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// The SDP with its candidate's port replaced, so the other side sends through the proxy.
std::string via(const std::string& sdp, std::uint16_t port) {
  const std::string from = " 127.0.0.1 " + std::to_string(candidate_port(sdp)) + " ";
  const std::string to = " 127.0.0.1 " + std::to_string(port) + " ";
  std::string out = sdp;
  for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
    out.replace(at, from.size(), to);
  return out;
}

// b's port is known only from its answer's candidate; the proxy learns it before anything is sent.
void connect_through(Peer& a, Peer& b, UdpProxy& proxy) {
  ASSERT_TRUE(b.rtc.send_sdp(sdp_message::Angebot{via(a.rtc.offer, proxy.right_facing_port())}));
  std::optional<std::string> answer;
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return (answer = b.rtc.take_answer()).has_value(); }));
  proxy.set_targets(candidate_port(a.rtc.offer), candidate_port(*answer));
  ASSERT_TRUE(a.rtc.send_sdp(sdp_message::Antwort{via(*answer, proxy.left_facing_port())}));
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return a.connected > 0 && b.connected > 0; }));
}

class RtcProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy.ok());
    connect_through(a, b, proxy);
  }
  Peer a;
  Peer b;
  UdpProxy proxy{0, 0};
  MediaFeeder feeder;
};

TEST_F(RtcProxy, PicturesComeBackSoonAfterABlackHole) {
  feeder.run(a, b, 2s);
  ASSERT_FALSE(decode_pictures(b.pictures).empty());
  proxy.set_black_hole(true);
  feeder.run(a, b, 300ms);
  proxy.set_black_hole(false);
  const std::size_t after_hole = b.pictures.size();
  const auto reopened = SteadyClock::now();
  std::optional<std::chrono::steady_clock::duration> back_after;
  feeder.run(a, b, 2s, [&] {
    if (!back_after && b.pictures.size() > after_hole + 2 && !decode_pictures(b.pictures, after_hole).empty())
      back_after = SteadyClock::now() - reopened;
  });
  ASSERT_TRUE(back_after);
  EXPECT_LT(*back_after, 1s);
  EXPECT_GT(proxy.dropped(ProxyDirection::left_to_right), 0u);
  EXPECT_GT(median_tone_share(b.tones, 50, 440), 0.5);
  EXPECT_FALSE(b.ende);
}

TEST_F(RtcProxy, RandomLossAndReorderingAreRepairedWithoutLosingUnits) {
  proxy.set_shaping({.loss = 0.02, .reorder = 0.05}, 11);
  feeder.run(a, b, 5s);
  wait_for({&a, &b}, [] { return false; }, 500ms);
  const MediaStats sent = a.rtc.copy_stats();
  const MediaStats got = b.rtc.copy_stats();
  EXPECT_GT(proxy.dropped(ProxyDirection::left_to_right), 0u);
  EXPECT_GE(got.video_received + 1, sent.camera_sent);
  const auto checks = decode_pictures(b.pictures);
  ASSERT_GT(checks.size(), 50u);
  EXPECT_GE(checks.back().bar_colours, 3);
  EXPECT_GT(median_tone_share(b.tones, 50, 440), 0.5);
}

// Screen units of 8000 bytes at 30 a second (about 2 Mbit/s) from a, for `duration` or until `done`.
void send_screen(Peer& a, Peer& b, std::chrono::milliseconds duration, const std::function<bool()>& done = {}) {
  const auto start = SteadyClock::now();
  for (auto next = start; SteadyClock::now() - start < duration && !(done && done()); next += 33'333us) {
    Bytes unit{0, 0, 0, 1, 0x41};
    unit.resize(8000, 0x5A);
    a.rtc.send_screen_unit(std::move(unit));
    a.drain();
    b.drain();
    std::this_thread::sleep_until(next + 33'333us);
  }
}

TEST_F(RtcProxy, ARateLimitPullsTheSendEstimateBelowItAndItRecovers) {
  send_screen(a, b, 2s);
  proxy.set_shaping({.rate_bps = 1'000'000});
  send_screen(a, b, 6s);
  const std::uint64_t limited = a.rtc.copy_stats().send_estimate;
  EXPECT_LT(limited, 1'200'000u);
  EXPECT_GT(limited, 300'000u);
  proxy.set_shaping({});
  // The estimate climbs back at its own pace; a loaded machine may take longer.
  send_screen(a, b, 40s, [&] { return a.rtc.copy_stats().send_estimate > 1'500'000u; });
  EXPECT_GT(a.rtc.copy_stats().send_estimate, 1'500'000u);
  EXPECT_FALSE(a.ende);
}

}  // namespace
}  // namespace wl
