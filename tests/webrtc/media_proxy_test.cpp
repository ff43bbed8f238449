// Two media stacks on real sockets through the shaping loopback proxy, on the machine's clock.
#include <gtest/gtest.h>

#include "support/udpproxy/udp_proxy.h"
#include "webrtc/media_socket_peer.h"

namespace wl::webrtc::test {
namespace {

using namespace std::chrono_literals;

// Sends video from a to b over UDP sockets joined by a proxy, then judges the frames b received
// and the send estimate a reported. SetUp connects the peers before any shaping applies and finds
// the payload type that send_video needs. send_video pumps both peers between frames, so feedback
// and retransmissions flow while it sends. The tests change the proxy's shaping between these
// calls.
class MediaProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy.ok());
    auto [offer, pending] = three_media_offer(a.peer.stack->session());
    auto via_proxy = [](SessionDescription d, std::uint16_t port) {
      for (auto& m : d.media)
        for (auto& c : m.candidates) c.address = loopback(port);
      return d;
    };
    // Each side must see the proxy as its remote: b gets the right-facing port in the offer, a the
    // left-facing one in the answer.
    auto answer = b.peer.stack->session().accept_offer(via_proxy(reparse(offer), proxy.right_facing_port()));
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    ASSERT_TRUE(a.peer.stack->session().accept_answer(pending, via_proxy(reparse(*answer), proxy.left_facing_port())).ok());
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.peer.connected && b.peer.connected; }, 30s));
    video_type = MediaLink::payload_type_of(a.peer, "1", "H264");
    ASSERT_NE(video_type, 0);
  }

  // Sends units at 30 per second on the real clock for `seconds`; returns them.
  std::vector<Bytes> send_video(double seconds, std::size_t bytes) {
    std::vector<Bytes> sent;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
      sent.push_back(access_unit(i % 90 == 0, bytes, static_cast<std::uint8_t>(0x20 + i % 40)));
      FrameToSend f;
      f.payload_type = video_type;
      f.wall_clock = std::chrono::steady_clock::now();
      // 90000 / 30 = 3000 units per frame. The member keeps counting across calls, so a later
      // send_video continues the timestamps.
      f.media_time = media_time_ += 3000;
      f.payload = sent.back();
      EXPECT_TRUE(a.peer.stack->write_frame("1", f).ok());
      // Due times are counted from the start, so a late frame does not delay those after it.
      auto due = start + std::chrono::microseconds(33'333 * (i + 1));
      pump_until({&a, &b}, [&] { return std::chrono::steady_clock::now() >= due; }, 1000ms);
    }
    return sent;
  }

  double latest_estimate() const {
    auto e = a.peer.all<SendEstimate>();
    return e.empty() ? 2'000'000.0 : e.back().bits_per_second;
  }

  MediaSocketPeer a, b;
  // Declared after a and b because its initialiser reads their ports.
  wl::test::UdpProxy proxy{a.fd() >= 0 ? a.peer.address.port() : std::uint16_t{0}, b.peer.address.port()};
  std::uint8_t video_type = 0;
  std::uint64_t media_time_ = 0;
};

TEST_F(MediaProxyTest, RandomLossAndReorderingAreRepairedWithoutKeyFrameRequests) {
  proxy.set_shaping({.loss = 0.02, .reorder = 0.05}, 7);
  auto sent = send_video(3, 4000);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.peer.all<ReceivedFrame>().size() >= sent.size(); }, 20s));
  auto got = b.peer.all<ReceivedFrame>();
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].payload, sent[i]) << i;
    EXPECT_FALSE(got[i].after_loss) << i;
  }
  EXPECT_GT(proxy.dropped(wl::test::ProxyDirection::left_to_right), 0u);
  EXPECT_GT(b.peer.stack->stats().packets_recovered, 0u);
  // Every dropped packet was recovered in time, so b never had to give up on one.
  EXPECT_EQ(b.peer.stack->stats().packets_lost, 0u);
  EXPECT_TRUE(a.peer.all<KeyFrameRequest>().empty());
}

TEST_F(MediaProxyTest, ARateLimitPullsTheEstimateBelowItAndItRecovers) {
  send_video(2, 8000);  // about 2 Mbit/s
  proxy.set_shaping({.rate_bps = 1'000'000});
  send_video(6, 8000);
  EXPECT_LT(latest_estimate(), 1'200'000);
  EXPECT_GT(latest_estimate(), 300'000);
  proxy.set_shaping({});
  // The estimate climbs back gradually, hence the longer run before the last check.
  send_video(12, 8000);
  EXPECT_GT(latest_estimate(), 1'500'000);
}

}  // namespace
}  // namespace wl::webrtc::test
