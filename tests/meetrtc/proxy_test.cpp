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
  const auto heard = last_samples(b.tones, 50);
  EXPECT_GT(tone_share(heard, 440), 0.5);
  EXPECT_FALSE(b.ende);
}

TEST_F(RtcProxy, TwoPercentLossIsRepairedWithoutLosingUnits) {
  std::uint64_t next_drop = 50;
  feeder.run(a, b, 5s, [&] {
    // One large datagram (video) of every fifty towards b goes missing.
    if (proxy.forwarded(ProxyDirection::left_to_right) >= next_drop) {
      proxy.drop_next(ProxyDirection::left_to_right, 600);
      next_drop += 50;
    }
  });
  wait_for({&a, &b}, [] { return false; }, 500ms);
  const MediaStats sent = a.rtc.copy_stats();
  const MediaStats got = b.rtc.copy_stats();
  EXPECT_GE(proxy.dropped(ProxyDirection::left_to_right), 5u);
  EXPECT_GE(got.video_received + 2, sent.camera_sent);
  const auto checks = decode_pictures(b.pictures);
  ASSERT_GT(checks.size(), 50u);
  EXPECT_GE(checks.back().bar_colours, 3);
}

}  // namespace
}  // namespace wl
