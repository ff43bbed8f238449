// The loopback relay is the peer of every end-to-end test; these tests pin down what it promises.
#include <gtest/gtest.h>


#include <regex>

#include "net/relay_link.h"
#include "net/relay_text.h"
#include "support/process/child_process.h"
#include "support/relay/loop_thread.h"
#include "support/relay/relay_test_client.h"
#include "support/relay/test_relay.h"
#include "gui/x_commands.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::LoopThread;
using test::TestRelay;
using Client = test::RelayTestClient;

// Hosts are told apart by the secret they register with, and the same secret leads to the same ID
// again. Tests with two separate hosts therefore need two of them.
const std::string identity_a(64, 'a');
const std::string identity_b(64, 'b');

// The relay is declared before the loop and so is destroyed after it. The clients are locals of
// the test bodies and are gone before either. The variable only has to be set before the first
// client connects.
struct TestRelayTest : ::testing::Test {
  test::ScopedEnv env;
  TestRelay relay;
  LoopThread loop;
  TestRelayTest() { env.set("TN_ALLOW_INSECURE_RELAY", "1"); }
};

TEST_F(TestRelayTest, PairsForwardsAndReportsDeparture) {
  Client host(loop, relay.url());
  std::string id = host.register_host(identity_a);
  EXPECT_EQ(id, relay.id_for(identity_a));
  // An ID has nine or ten digits and does not begin with a zero.
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{8,9}"))) << id;

  Client stranger(loop, relay.url());
  // Asks for an ID that is certainly not the host's: should the host have been given 999999999,
  // the other number is used.
  stranger.send_text(connect_text("999999999" == id ? "888888888" : "999999999"));
  EXPECT_EQ(read_relay_text(stranger.next_text()).msg, "offline");

  Client viewer(loop, relay.url());
  viewer.send_text(connect_text(id));
  EXPECT_EQ(viewer.next_type(), "paired");
  EXPECT_EQ(host.next_type(), "incoming");

  Client second(loop, relay.url());
  // The host is still paired with the first viewer, so this one is turned away. The exchange below
  // then shows that the existing pair was not disturbed.
  second.send_text(connect_text(id));
  EXPECT_EQ(read_relay_text(second.next_text()).msg, "busy");

  std::vector<Bytes> sent;
  // The sizes include an empty message and one of 70000 bytes, too long for the 16-bit length
  // field of a WebSocket frame.
  for (std::size_t size : {1u, 0u, 49u, 70000u, 3u}) {
    Bytes message(size);
    // The content depends on position and size, modulo 256: the 3-byte message is 3, 10, 17 and
    // the 70000-byte one starts with 112. Mixed-up or shifted messages thus do not compare equal.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + size);
    sent.push_back(message);
    viewer.send_binary(message);
  }
  // Messages must arrive in the order sent and with their boundaries kept, neither joined nor
  // split.
  for (const auto& message : sent) EXPECT_EQ(host.next_binary(), message);
  host.send_binary({2, 9, 9});
  EXPECT_EQ(viewer.next_binary(), (Bytes{2, 9, 9}));

  viewer.send_text(std::string(bye_text));
  EXPECT_EQ(host.next_type(), "peer_gone");

  // After a departure the host can be paired again on the same connection, without registering
  // anew. This viewer goes by leave() and not with a bye text, and the host must hear the same
  // "peer_gone".
  Client again(loop, relay.url());
  again.send_text(connect_text(id));
  EXPECT_EQ(again.next_type(), "paired");
  EXPECT_EQ(host.next_type(), "incoming");
  again.leave();
  EXPECT_EQ(host.next_type(), "peer_gone");
}

TEST_F(TestRelayTest, SecondRegistrationReplacesTheOlder) {
  Client older(loop, relay.url());
  std::string id = older.register_host(identity_b);
  Client newer(loop, relay.url());
  // The newer connection takes over the ID, and the older one is told. The viewer that follows
  // must end up at the newer one.
  EXPECT_EQ(newer.register_host(identity_b), id);
  EXPECT_EQ(older.next_type(), "replaced");

  Client viewer(loop, relay.url());
  viewer.send_text(connect_text(id));
  EXPECT_EQ(viewer.next_type(), "paired");
  EXPECT_EQ(newer.next_type(), "incoming");
}

TEST_F(TestRelayTest, DelayAndRateSlowForwardingDown) {
  Client host(loop, relay.url());
  std::string id = host.register_host(identity_a);
  Client viewer(loop, relay.url());
  viewer.send_text(connect_text(id));
  // Both pairing texts are read before the clock starts, so the time for pairing is not counted
  // and the next message at the host is the binary one.
  ASSERT_EQ(viewer.next_type(), "paired");
  ASSERT_EQ(host.next_type(), "incoming");

  relay.set_forward_delay(300ms);
  auto start = std::chrono::steady_clock::now();
  viewer.send_binary({1});
  EXPECT_EQ(host.next_binary(), Bytes{1});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  relay.set_forward_delay(0ms);
  // At 10000 bytes per second a message of 2000 bytes takes 200 ms. The last of the three needs no
  // pause after it, which leaves 400 ms, checked with a small margin. The delay is back at zero,
  // so the rate alone is measured.
  relay.set_forward_rate(10000);
  start = std::chrono::steady_clock::now();
  for (std::uint8_t i = 0; i < 3; ++i) viewer.send_binary(Bytes(2000, i));
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(host.next_binary(), Bytes(2000, i));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);  // two pauses of 200 ms between them
}

TEST_F(TestRelayTest, AnswersPingsUntilSilent) {
  Client client(loop, relay.url());
  client.register_host(identity_a);
  ASSERT_TRUE(client.link().outbox().send_ping().ok());
  // Control frames are seen while a read is outstanding.
  client.send_text(R"({"t":"nothing"})");
  // Registering again produces a reply to wait for. Reading up to it gives the link the
  // outstanding read in which the pong to the earlier ping is noticed.
  client.send_text(host_register_text(identity_a, "x"));
  EXPECT_EQ(client.next_type(), "registered");
  // A default time point means that no control frame has been seen yet.
  ASSERT_NE(client.link().last_control_frame(), std::chrono::steady_clock::time_point{}) << "no pong";

  relay.go_silent();
  auto before = client.link().last_control_frame();
  std::this_thread::sleep_for(100ms);  // let the relay stop first
  // The connection itself stays open, so queuing the ping still succeeds. The silence shows only
  // in the missing reply and in the unchanged time of the last control frame.
  ASSERT_TRUE(client.link().outbox().send_ping().ok());
  client.send_text(host_register_text(identity_a, "x"));
  RelayReceived nothing = client.next(800ms);
  EXPECT_EQ(nothing.error, "time-out");
  EXPECT_EQ(client.link().last_control_frame(), before);

  Client fresh(loop, relay.url());  // new connections are served
  EXPECT_FALSE(fresh.register_host(identity_b).empty());
}

TEST_F(TestRelayTest, ClosesLinks) {
  Client client(loop, relay.url());
  client.register_host(identity_a);
  relay.close_links();
  EXPECT_EQ(client.next().kind, RelayReceived::Kind::End);
}

TEST(TestRelayProgram, PrintsItsPortAndObeysSignals) {
  test::ChildProcess relay({TEST_RELAY_BINARY, "--tls"});
  // The program chooses its port itself and prints it, so the test has to read that line before it
  // can connect. The CA path for the TLS connection comes the same way.
  auto port = relay.wait_for_line(std::regex("port ([0-9]+)"), 20s);
  ASSERT_TRUE(port) << relay.output();
  auto ca = relay.wait_for_line(std::regex("ca (.+)"), 20s);
  ASSERT_TRUE(ca) << relay.output();

  test::ScopedEnv env;
  env.set("TN_RELAY_CA", (*ca)[1]);
  LoopThread loop;
  Client client(loop, "wss://127.0.0.1:" + (*port)[1] + "/tn/ws");
  EXPECT_FALSE(client.register_host(identity_a).empty());
  // SIGUSR2 ends the links but not the program; SIGTERM afterwards must make it exit with code 0.
  relay.kill(SIGUSR2);
  EXPECT_EQ(client.next().kind, RelayReceived::Kind::End);
  relay.kill(SIGTERM);
  EXPECT_EQ(relay.wait_exit(20s), 0);
}

// The pictures script's relay: friend requests between the windows it starts need the friends actions
// to know each registered host by the secret it registered with.
TEST(TestRelayProgram, WithWebItsFriendsActionsKnowEveryRegisteredHost) {
  test::ChildProcess relay({TEST_RELAY_BINARY, "--web"});
  auto port = relay.wait_for_line(std::regex("port ([0-9]+)"), 20s);
  ASSERT_TRUE(port) << relay.output();
  test::ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  LoopThread loop;
  Client client(loop, "ws://127.0.0.1:" + (*port)[1] + "/tn/ws");
  const std::string id = client.register_host(identity_a);
  ASSERT_FALSE(id.empty());
  // Posts the secret as JSON and returns only the HTTP status, as curl discards the body. The
  // secret is put into a shell command without escaping, so it must stay as plain as the
  // identities used here.
  auto status = [&](const std::string& secret) {
    return test::command_output("curl -s -o /dev/null -w '%{http_code}' -X POST -H 'content-type: application/json' "
                                "-d '{\"secret\":\"" + secret + "\"}' http://127.0.0.1:" + (*port)[1] +
                                "/tn/freunde/stand");
  };
  EXPECT_EQ(status(identity_a), "200");
  EXPECT_EQ(status(identity_b), "401");  // never registered
  relay.kill(SIGTERM);
  EXPECT_EQ(relay.wait_exit(20s), 0);
}

}  // namespace
}  // namespace wl
