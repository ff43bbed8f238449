// The direct path through a loopback UDP proxy that loses datagrams: lost fragments, a path that goes
// silent and falls back to the relay, and its return.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "p2p/path_fixture.h"
#include "support/udpproxy/udp_proxy.h"

namespace wl {
namespace {

using test::eventually;
using test::ProxyDirection;

// Probes and answers are 38 bytes sealed; anything this long is a fragment.
constexpr std::size_t kFragmentDatagram = 100;

class ProxiedPaths : public test::PathPairFixture {
 protected:
  std::unique_ptr<test::UdpProxy> proxy;

  // Host on the left, viewer on the right; each knows the other only as the proxy.
  void connect_through_proxy() {
    start_paths();
    proxy = std::make_unique<test::UdpProxy>(host.path->socket->local_endpoint().port(),
                                             viewer.path->socket->local_endpoint().port());
    ASSERT_TRUE(proxy->ok());
    add_peer_candidates(*host.path, {"127.0.0.1:" + std::to_string(proxy->left_facing_port())});
    add_peer_candidates(*viewer.path, {"127.0.0.1:" + std::to_string(proxy->right_facing_port())});
    spawn_loops();
    ASSERT_TRUE(eventually([&] { return host_shows_direct() && viewer.shared->direct_active.load(); }));
  }

  std::size_t log_count(const std::string& line) {
    std::ifstream in(data / "capture.log");
    std::stringstream s;
    s << in.rdbuf();
    const auto log = s.str();
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
};

TEST_F(ProxiedPaths, LostFragmentsRequestOneKeyFrameAtATime) {
  connect_through_proxy();
  proxy->drop_next(ProxyDirection::left_to_right, kFragmentDatagram);
  pump({test::encoded_picture(3000, 1)});  // three fragments, the first one lost
  pump({test::encoded_picture(3000, 2)});  // completes and gives up the first
  ASSERT_TRUE(eventually([&] { return pictures().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return viewer_outbox->count(WireKind::KeyFrameRequest) == 1; }));

  // While the request is outstanding a second loss asks for nothing more.
  proxy->drop_next(ProxyDirection::left_to_right, kFragmentDatagram);
  pump({test::encoded_picture(3000, 3)});
  pump({test::encoded_picture(3000, 4)});
  ASSERT_TRUE(eventually([&] { return pictures().size() == 2; }));
  EXPECT_EQ(proxy->dropped(ProxyDirection::left_to_right), 2u);
  EXPECT_EQ(encode_wire_message(WireMessage{pictures()[0]}), test::encoded_picture(3000, 2));
  EXPECT_EQ(encode_wire_message(WireMessage{pictures()[1]}), test::encoded_picture(3000, 4));
  EXPECT_EQ(viewer_outbox->count(WireKind::KeyFrameRequest), 1u);
  EXPECT_TRUE(key_frame_flag->load());
  EXPECT_TRUE(relay().empty());
}

TEST_F(ProxiedPaths, IncompletePictureIsGivenUpWithoutFurtherTraffic) {
  connect_through_proxy();
  proxy->drop_next(ProxyDirection::left_to_right, kFragmentDatagram);
  pump({test::encoded_picture(3000, 1)});
  // Stale after 400 ms, noticed at the latest at the next 500 ms receive time-out.
  ASSERT_TRUE(eventually([&] { return viewer_outbox->count(WireKind::KeyFrameRequest) == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(pictures().empty());
}

TEST_F(ProxiedPaths, SilentPathFallsBackToTheRelayAndReturns) {
  connect_through_proxy();
  proxy->set_black_hole(true);
  ASSERT_TRUE(eventually([&] { return host_status() == "Verbunden - ueber Relay"; })) << host_status();
  EXPECT_FALSE(host.shared->direct_active.load());
  EXPECT_FALSE(host.path->direct.load());
  EXPECT_FALSE(host.path->peer.get().has_value());
  ASSERT_TRUE(eventually([&] { return !viewer.shared->direct_active.load(); }));

  const Bytes during = test::encoded_picture(2000, 9);
  pump({during});
  EXPECT_EQ(relay(), std::vector<Bytes>{during});
  // Still silent: the state stays on the relay.
  EXPECT_EQ(host_status(), "Verbunden - ueber Relay");
  EXPECT_EQ(log_count("p2p: direkte Verbindung verloren"), 2u);  // once per side

  proxy->set_black_hole(false);
  ASSERT_TRUE(eventually([&] { return host_shows_direct() && viewer.shared->direct_active.load(); })) << host_status();
  EXPECT_TRUE(std::regex_match(host_status(), std::regex("Verbunden - direkter Weg \\([0-9]+ ms\\)")));
  const Bytes after = test::encoded_picture(2000, 10);
  pump({after});
  ASSERT_TRUE(eventually([&] { return pictures().size() == 1; }));
  EXPECT_EQ(encode_wire_message(WireMessage{pictures()[0]}), after);
  EXPECT_EQ(relay().size(), 1u);
  EXPECT_EQ(log_count("p2p: direkte Verbindung verloren"), 2u);
}

}  // namespace
}  // namespace wl
