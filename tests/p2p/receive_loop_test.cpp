// The viewer's receive loop fed by a hand-made peer: probes from unknown senders, answers, and datagrams
// that must be dropped without a trace.
#include <poll.h>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "p2p/inner_packet.h"
#include "p2p/path_fixture.h"

namespace wl {
namespace {

using boost::asio::ip::udp;
using test::eventually;

// A peer that seals by hand, as a host would.
class RawPeer {
 public:
  RawPeer(const SessionKey& key, SessionRole role) : cipher_(key, role) {
    socket_.open(udp::v4());
    socket_.bind(udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  }
  Bytes seal(const Bytes& plaintext) { return cipher_.seal(plaintext); }
  void send_plain(const Bytes& plaintext, std::uint16_t port) { send_raw(seal(plaintext), port); }
  void send_raw(const Bytes& datagram, std::uint16_t port) {
    socket_.send_to(boost::asio::buffer(datagram), udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  }
  // The next opened datagram within the time-out.
  std::optional<Bytes> receive(int timeout_ms = 3000) {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    Bytes buffer(65536);
    udp::endpoint from;
    auto n = socket_.receive_from(boost::asio::buffer(buffer), from);
    buffer.resize(n);
    return cipher_.open(buffer);
  }
  udp::endpoint local() const { return socket_.local_endpoint(); }

 private:
  boost::asio::io_context io_;
  udp::socket socket_{io_};
  UdpCipher cipher_;
};

class ReceiveLoop : public test::PathPairFixture {
 protected:
  std::unique_ptr<RawPeer> peer;
  std::uint16_t viewer_port = 0;

  void SetUp() override {
    start_paths();
    viewer_port = viewer.path->socket->local_endpoint().port();
    peer = std::make_unique<RawPeer>(key, SessionRole::host);
    spawn(direct_receive_loop(viewer.path, viewer_hand_over()));
  }
  // A picture that fits one fragment, sent as message `number`.
  void send_small_picture(std::uint32_t number, std::size_t unit) {
    Bytes m = test::encoded_picture(unit);
    peer->send_plain(fragment_packet(number, 0, 1, m), viewer_port);
  }
};

TEST_F(ReceiveLoop, ProbeFromAnUnknownAddressIsAnsweredAndBecomesThePeer) {
  peer->send_plain(probe_packet(kInnerProbe, 4242), viewer_port);
  auto answer = peer->receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, probe_packet(kInnerAnswer, 4242));
  ASSERT_TRUE(eventually([&] { return viewer.path->peer.get().has_value(); }));
  EXPECT_EQ(*viewer.path->peer.get(), peer->local());
  EXPECT_FALSE(viewer.path->direct.load());  // a probe alone does not prove the way back
}

TEST_F(ReceiveLoop, AnswerWithAFutureValueGivesZeroRoundTrip) {
  peer->send_plain(probe_packet(kInnerAnswer, ~0ull), viewer_port);
  ASSERT_TRUE(eventually([&] { return viewer.path->direct.load(); }));
  EXPECT_EQ(viewer.path->rtt_ms.load(), 0u);
  EXPECT_EQ(*viewer.path->peer.get(), peer->local());
}

TEST_F(ReceiveLoop, MalformedDatagramsAndFragmentsAreDroppedSilently) {
  const Bytes m = test::encoded_picture(10);
  RawPeer stranger(test::test_session_key(99), SessionRole::host);
  stranger.send_plain(fragment_packet(0, 0, 1, m), viewer_port);            // another key
  peer->send_raw(Bytes(100, 0x10), viewer_port);                           // not sealed
  peer->send_raw(Bytes{}, viewer_port);                                     // empty
  peer->send_plain(Bytes{}, viewer_port);                                   // empty plaintext
  peer->send_plain(Bytes{2, 0, 0, 0, 0, 0, 0, 0}, viewer_port);             // fragment of 8 bytes
  peer->send_plain(Bytes{2, 0, 0, 0, 1, 0, 1, 0, 1}, viewer_port);          // index 1 of count 1
  peer->send_plain(Bytes{2, 0, 0, 0, 2, 0, 0, 0, 0}, viewer_port);          // count 0
  peer->send_plain(Bytes{2, 0, 0, 0, 3, 0, 0, 0x10, 0x01, 7}, viewer_port); // count 4097
  peer->send_plain(Bytes{9, 1, 2, 3}, viewer_port);                         // unknown kind
  // Bytes that join but do not decode as a wire message.
  peer->send_plain(fragment_packet(5, 0, 1, Bytes{0x42, 1, 2}), viewer_port);
  // A non-picture message joined from fragments is dropped too.
  peer->send_plain(fragment_packet(6, 0, 1, encode_wire_message(WireMessage{wire::Ping{5}})), viewer_port);
  send_small_picture(7, 33);
  ASSERT_TRUE(eventually([&] { return pictures().size() == 1; }));
  EXPECT_EQ(pictures()[0].access_unit.size(), 33u);
  EXPECT_EQ(viewer.shared->direct_units.load(), 1u);
  EXPECT_EQ(viewer_outbox->count(WireKind::KeyFrameRequest), 0u);
  EXPECT_FALSE(viewer.path->peer.get().has_value());
}

TEST_F(ReceiveLoop, ReplayedDatagramIsNotDeliveredTwice) {
  // Sealed once, sent twice, as a network duplicate arrives.
  Bytes sealed = peer->seal(fragment_packet(0, 0, 1, test::encoded_picture(12)));
  peer->send_raw(sealed, viewer_port);
  peer->send_raw(sealed, viewer_port);
  send_small_picture(1, 20);
  ASSERT_TRUE(eventually([&] { return pictures().size() == 2; }));
  EXPECT_EQ(pictures()[0].access_unit.size(), 12u);
  EXPECT_EQ(pictures()[1].access_unit.size(), 20u);
}

}  // namespace
}  // namespace wl
