// Two sessions on real sockets through the loopback proxy.
#include <gtest/gtest.h>

#include "support/udpproxy/udp_proxy.h"
#include "webrtc/socket_peer.h"

namespace wl::webrtc::test {
namespace {

// Connects two sessions whose path runs through a UDP proxy, then sends one RTP packet across it.
// Neither side is told the other's real address: b gets an offer without candidates, and a gets an
// answer whose candidates name the proxy's left port. Each must end up with the proxy port facing
// it as the selected address, which b can learn only from the source of a's checks.
TEST(WebrtcProxy, PeerReflexiveCandidateIsLearnedFromTheProxysPort) {
  SocketPeer a, b;
  wl::test::UdpProxy proxy(a.peer.address.port(), b.peer.address.port());
  ASSERT_TRUE(proxy.ok());
  auto [offer, pending] = three_media_offer(*a.peer.session);
  SessionDescription offer_without_candidates = reparse(offer);
  for (auto& m : offer_without_candidates.media) m.candidates.clear();  // b learns a only from a's checks
  auto answer = b.peer.session->accept_offer(offer_without_candidates);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  SessionDescription answer_via_proxy = reparse(*answer);
  for (auto& m : answer_via_proxy.media)
    for (auto& c : m.candidates) c.address = loopback(proxy.left_facing_port());
  ASSERT_TRUE(a.peer.session->accept_answer(pending, answer_via_proxy).ok());

  ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.peer.connected() && b.peer.connected(); },
                         std::chrono::seconds(30)));
  EXPECT_EQ(a.peer.session->ice().selected(), loopback(proxy.left_facing_port()));
  EXPECT_EQ(b.peer.session->ice().selected(), loopback(proxy.right_facing_port()));

  ASSERT_TRUE(a.peer.session->send_rtp("2", rtp_packet(127, 1, 1000)).ok());
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return !b.peer.media().empty(); }, std::chrono::seconds(30)));
  // Mid 2 is the second video section, so this also shows that sections sharing one transport are
  // told apart.
  EXPECT_EQ(b.peer.media()[0].mid, "2");
}

}  // namespace
}  // namespace wl::webrtc::test
