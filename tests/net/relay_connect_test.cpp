/*
 * Checks how a relay URL is split, when connect_relay refuses it or its peer, and how the send
 * queue of an open link ends. The connection tests set the environment first, run connect_relay on
 * a LoopThread and then compare the result with what the other end saw. That other end is a bare
 * TCP listener where no connection may be attempted, and a TestRelay with its records where a
 * handshake is needed. The variables must be in place before each connect, because successive
 * connects in one test are expected to follow their changes.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>

#include "net/relay_address.h"
#include "net/relay_link.h"
#include "net/relay_stream.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using test::LoopThread;
using test::RelayRecord;
using test::TestRelay;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Zero means that no client got as far as a recorded connection, even if its TCP connection
// reached the relay.
std::size_t connections_seen(const TestRelay& relay) {
  auto records = relay.records();
  return std::count_if(records.begin(), records.end(),
                       [](const RelayRecord& r) { return r.kind == RelayRecord::Kind::Connected; });
}

// A plain TCP listener that only counts who knocked.
struct Listener {
  // The context is never run, as the listener makes only synchronous calls. It must stay declared
  // before the acceptor, which is built from it.
  asio::io_context io;
  // Port 0 lets the system pick a free port, which port() reads back. This constructor also binds
  // and listens, so clients can connect from here on.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  // Non-blocking mode makes accept return at once with an error when nobody is waiting. A
  // connection that is found is taken from the queue and closed on return, so a second call does
  // not see it again.
  bool has_pending_connection() {
    acceptor.non_blocking(true);
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    return !ec;
  }
};

TEST(RelayConnect, PlainWsNeedsExactlyOne) {
  Listener listener;
  std::string url = "ws://127.0.0.1:" + std::to_string(listener.port()) + "/tn/ws";
  const std::string expected = "relay " + url + " is plain ws:// -- use wss:// or set TN_ALLOW_INSECURE_RELAY=1";
  LoopThread loop;
  const std::optional<std::string> refused[] = {std::nullopt, "true", "1 ", " 1", "0", "11", ""};
  for (const auto& value : refused) {
    SCOPED_TRACE(value.value_or("<unset>"));
    test::ScopedEnv env;
    if (value) env.set("TN_ALLOW_INSECURE_RELAY", *value);
    else env.unset("TN_ALLOW_INSECURE_RELAY");
    auto stream = loop.run(connect_relay(url));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error_text(), expected);
    // The system completes TCP connections to a listening port without an accept, so even an
    // attempt that was dropped at once would be found here. The refusal therefore has to come
    // before connecting.
    EXPECT_FALSE(listener.has_pending_connection()) << "a connection was attempted";
  }

  // The permitted case needs a real relay, since the bare listener never answers the WebSocket
  // handshake.
  TestRelay relay;
  test::ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  auto stream = loop.run(connect_relay(relay.url()));
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  EXPECT_TRUE(relay.wait_for([](auto& r) { return !r.empty(); }));
}

TEST(RelayConnect, RequestCarriesPathQueryAndOnlyStandardHeaders) {
  TestRelay relay;
  test::ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  LoopThread loop;
  // The escaped blank must arrive as %20; decoding it or dropping the query on the way would
  // change the recorded target.
  auto stream = loop.run(connect_relay(relay.url("/tn/ws?room=7&x=%20y")));
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  ASSERT_TRUE(relay.wait_for([](auto& r) { return !r.empty(); }));
  RelayRecord connected = relay.records().front();
  EXPECT_EQ(connected.data, "/tn/ws?room=7&x=%20y");
  auto headers = connected.headers;
  // The order of the headers is not part of the rule, so they are sorted first. Comparing the
  // whole list also catches an additional header, for example a user-agent, and not just a lacking
  // one.
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version",
                                               "upgrade"}));
}

TEST(RelayConnect, WssChecksTheCertificate) {
  test::TestRelayOptions tls;
  tls.tls = true;
  TestRelay relay(tls);
  LoopThread loop;
  test::ScopedEnv env;
  env.unset("TN_RELAY_CA");
  env.set("TN_ALLOW_INSECURE_RELAY", "0");  // ignored for wss://

  auto refused = loop.run(connect_relay(relay.url()));
  ASSERT_FALSE(refused.ok()) << "a self-signed test certificate must not be trusted";
  EXPECT_NE(refused.error_text().find("certificate verify failed"), std::string::npos) << refused.error_text();

  // Relay and certificate are the same as before; naming the CA alone turns the refusal into
  // success.
  env.set("TN_RELAY_CA", relay.ca_file().string());
  auto accepted = loop.run(connect_relay(relay.url()));
  ASSERT_TRUE(accepted.ok()) << accepted.error_text();

  // A CA file that cannot be read must fail the connection and name the variable, instead of
  // quietly continuing with other trust settings.
  env.set("TN_RELAY_CA", (relay.ca_file().parent_path() / "missing.pem").string());
  auto bad_ca = loop.run(connect_relay(relay.url()));
  ASSERT_FALSE(bad_ca.ok());
  EXPECT_NE(bad_ca.error_text().find("TN_RELAY_CA"), std::string::npos);
}

TEST(RelayConnect, WssChecksTheHostName) {
  test::TestRelayOptions tls;
  tls.tls = true;
  tls.certificate_names = "DNS:relay.elsewhere.test";
  TestRelay relay(tls);
  LoopThread loop;
  test::ScopedEnv env;
  env.set("TN_RELAY_CA", relay.ca_file().string());
  auto refused = loop.run(connect_relay(relay.url()));
  ASSERT_FALSE(refused.ok()) << "a certificate for another name was accepted";
  // The refusal falls within the TLS handshake, before a WebSocket request could be recorded.
  EXPECT_EQ(connections_seen(relay), 0u);
}

TEST(RelayConnect, ClosedPortGivesTheConnectError) {
  std::uint16_t port = 0;
  {
    // The listener obtains a free port and gives it up at the end of the block, so that nothing
    // listens there when the connect follows.
    Listener listener;
    port = listener.port();
  }
  test::ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  LoopThread loop;
  auto stream = loop.run(connect_relay("ws://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(stream.ok());
  // The wording comes from the system and differs between platforms, so only its presence is
  // checked.
  EXPECT_FALSE(stream.error_text().empty());
}

TEST(RelayAddress, Parsing) {
  // The fragment is cut from the target, while a port other than the default stays in the host
  // header.
  auto plain = parse_relay_address("ws://127.0.0.1:8080/tn/ws?a=b#frag");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->secure);
  EXPECT_EQ(plain->host, "127.0.0.1");
  EXPECT_EQ(plain->port, 8080);
  EXPECT_EQ(plain->host_header, "127.0.0.1:8080");
  EXPECT_EQ(plain->target, "/tn/ws?a=b");

  // Without port and path the parser fills in 443 and "/", and the default port is left out of the
  // host header.
  auto secure = parse_relay_address("wss://relay.example.test");
  ASSERT_TRUE(secure.ok());
  EXPECT_TRUE(secure->secure);
  EXPECT_EQ(secure->port, 443);
  EXPECT_EQ(secure->target, "/");
  EXPECT_EQ(secure->host_header, "relay.example.test");

  // The brackets are stripped from an IPv6 host, and a query without a path gets a "/" in front.
  auto v6 = parse_relay_address("wss://[::1]:9443?x");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 9443);
  EXPECT_EQ(v6->target, "/?x");

  EXPECT_EQ(parse_relay_address("ws://h/").value().port, 80);
  // Refused are other schemes including upper-case "WSS", a missing host, ports that are no number
  // or exceed 65535, user data before the host, and an unclosed bracket.
  for (const char* bad : {"http://h/", "WSS://h/", "wss://", "wss://:443/", "wss://h:99999/", "wss://h:x/",
                          "wss://user:pw@h/", "wss://user@h/", "wss://user:pw@h:443/", "wss://[::1/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_relay_address(bad).ok());
  }
}

TEST(RelayLink, SendsFailOnceTheWriterHasEnded) {
  TestRelay relay;
  test::ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  LoopThread loop;
  auto stream = loop.run(connect_relay(relay.url()));
  ASSERT_TRUE(stream.ok()) << stream.error_text();
  RelayOutbox clone;
  // The coroutine uses its captures by reference, and the closure lives only until the end of this
  // statement. That works because loop.run waits for the coroutine to finish.
  loop.run([&]() -> asio::awaitable<void> {
    // The link is local to the coroutine and gone when it ends, possibly with texts still queued.
    // The outbox copied out of it keeps the writer going until they are sent.
    RelayLink link = RelayLink::open(*stream, co_await asio::this_coro::executor);
    clone = link.outbox();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(clone.send_text("{\"n\":" + std::to_string(i) + "}").ok());
    co_return;
  }());
  // The link was released on an error path: the writer drains the queue, then every send fails.
  ASSERT_TRUE(relay.wait_for([](auto& r) {
    return std::count_if(r.begin(), r.end(), [](auto& x) { return x.kind == RelayRecord::Kind::Text; }) == 50;
  }));
  std::vector<std::string> texts;
  for (auto& record : relay.records()) {
    if (record.kind == RelayRecord::Kind::Text) texts.push_back(record.data);
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(texts[i], "{\"n\":" + std::to_string(i) + "}");
  EXPECT_TRUE(clone.send_ping().ok()) << "a clone keeps the writer alive";
  // After this call a send must report the failure at once; a message accepted into a queue that
  // nobody empties would be lost unnoticed.
  clone.stop_writer();
  auto failed = clone.send_binary({1, 2});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "Leitung zum Relay abgerissen");
}

}  // namespace
}  // namespace wl
