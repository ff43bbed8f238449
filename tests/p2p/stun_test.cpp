// STUN probe and candidate discovery against loopback responders.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "p2p/run_async.h"
#include "p2p/stun_message.h"
#include "p2p/stun_probe.h"
#include "support/stun/stun_responder.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using boost::asio::ip::udp;
using test::StunMode;
using test::StunResponder;

// Exercises the STUN probe and the candidate discovery over a real loopback UDP socket, against
// responders whose mode fixes the kind of answer they give. The fixture redirects the
// configuration directory, the local-address target and the server list through environment
// variables, and the discovery tests then put their responders into TN_STUN. The coroutines run to
// their end on the fixture's io context, so a test reads results, request counts and the log right
// after the call. Expected ports derive from the one socket that the fixture binds.
struct StunLoopback : ::testing::Test {
  test::TempDir data;
  test::ScopedEnv env;
  boost::asio::io_context io;
  // Built from io, so it has to stay declared after it. Port 0 lets the system choose a free port,
  // which the tests read back with local_endpoint().
  udp::socket socket{io, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)};

  StunLoopback() {
    env.set("TN_CONFIG", data.path().string());
    env.set("TN_LOKAL_PROBE", "127.0.0.1:53");
    // Set but empty means no servers, as ServerListOverride checks, so a test reaches just the
    // responders it names itself.
    env.set("TN_STUN", "");
  }
  Result<udp::endpoint> probe(const std::string& server) { return test::run_async(io, stun_probe(socket, server)); }
  // If no log has been written, the stream fails to open and the result is an empty string, not an
  // error.
  std::string capture_log() const {
    std::ifstream in(data / "capture.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// One responder mode and the outcome it must lead to. The error text is compared exactly, and
// port_shift counts only where error is null.
struct ModeCase {
  const char* name;
  StunMode mode;
  const char* error;  // nullptr: an address is expected
  int port_shift;     // expected port relative to the socket's own
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StunModes : public StunLoopback, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StunModes, ProbeResult) {
  const auto& c = GetParam();
  StunResponder server({.mode = c.mode});
  ASSERT_TRUE(server.ok());
  const auto started = std::chrono::steady_clock::now();
  auto result = probe(server.address());
  const auto waited = std::chrono::steady_clock::now() - started;
  if (c.error) {
    ASSERT_FALSE(result.ok()) << endpoint_text(*result);
    EXPECT_EQ(result.error_text(), c.error);
    // The other error text is a verdict on an answer that did arrive, so no minimum wait is asked
    // of it.
    if (std::string(c.error) == "deadline has elapsed") {
      // A passed-over datagram does not end the wait early.
      EXPECT_GE(waited, std::chrono::milliseconds(1100));
    }
  } else {
    ASSERT_TRUE(result.ok()) << result.error_text();
    EXPECT_EQ(result->address().to_string(), "127.0.0.1");
    // With mapped_first the expected port is the socket's own plus 1, with the other successful
    // modes exactly its own.
    EXPECT_EQ(result->port(), socket.local_endpoint().port() + c.port_shift);
  }
  EXPECT_EQ(server.requests_seen(), 1);  // exactly one request, no retransmission
  // Whatever the probe passed over was consumed, not left for the direct path.
  EXPECT_EQ(socket.available(), 0u);
}

// The failures fall into two groups. An error response, a foreign transaction id and a foreign
// source are passed over, so they end like silence, at the deadline. A success without a usable
// IPv4 address ends with its own text. The last argument turns the case name into the test name,
// so names must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Responder, StunModes,
    ::testing::Values(ModeCase{"normal", StunMode::normal, nullptr, 0},
                      ModeCase{"silent", StunMode::silent, "deadline has elapsed", 0},
                      ModeCase{"error", StunMode::error_response, "deadline has elapsed", 0},
                      ModeCase{"foreign_txid", StunMode::foreign_txid, "deadline has elapsed", 0},
                      ModeCase{"foreign_source", StunMode::foreign_source, "deadline has elapsed", 0},
                      ModeCase{"ipv6_only", StunMode::ipv6_only, "keine Adresse in der STUN-Antwort", 0},
                      ModeCase{"truncated", StunMode::truncated, "keine Adresse in der STUN-Antwort", 0},
                      ModeCase{"mapped_first", StunMode::mapped_first, nullptr, 1},
                      ModeCase{"short_success", StunMode::short_success, "keine Adresse in der STUN-Antwort", 0},
                      ModeCase{"odd_padding", StunMode::odd_padding, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture's socket is IPv4, so this literal offers no target for it. The error repeats the
// server text as given, brackets and port included.
TEST_F(StunLoopback, ServerWithOnlyIpv6AddressesIsRefused) {
  auto result = probe("[::1]:3478");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "keine IPv4 fuer [::1]:3478");
}

// The 20 bytes are the message type 0x0001, a zero length because no attributes follow, the magic
// cookie 0x2112A442 and the 12 id bytes, here 1 to 12.
TEST(StunMessage, RequestLayout) {
  StunTransactionId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i + 1);
  Bytes request = build_binding_request(id);
  Bytes expected{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(request, expected);
  EXPECT_NE(new_stun_transaction_id(), new_stun_transaction_id());
}

// The STUN header takes 20 bytes and an attribute header 4 more, so with 0 to 3 extra bytes there
// is no attribute to read. The id matches, hence no_address and not not_ours. At 19 bytes even the
// header is incomplete.
TEST(StunMessage, SuccessOf20To23BytesHasNoAddress) {
  StunTransactionId id{};
  for (std::size_t extra = 0; extra <= 3; ++extra) {
    Bytes datagram{0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    datagram.insert(datagram.end(), extra, 0);
    EXPECT_EQ(read_binding_response(datagram, id).kind, StunAnswer::Kind::no_address) << extra;
  }
  Bytes too_short(19, 0);
  EXPECT_EQ(read_binding_response(too_short, id).kind, StunAnswer::Kind::not_ours);
}

// The second responder does answer, but with an error, and its log line still reads like those of
// the silent ones.
TEST_F(StunLoopback, NoServerReachableLeavesTheLocalCandidateAndOneLogLinePerServer) {
  StunResponder a({.mode = StunMode::silent}), b({.mode = StunMode::error_response}), c({.mode = StunMode::silent});
  env.set("TN_STUN", a.address() + ";" + b.address() + ";" + c.address());
  auto list = test::run_async(io, discover_candidates(socket));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], "127.0.0.1:" + std::to_string(socket.local_endpoint().port()));
  std::string log = capture_log();
  auto first = log.find("stun " + a.address() + ": deadline has elapsed");
  auto second = log.find("stun " + b.address() + ": deadline has elapsed");
  auto third = log.find("stun " + c.address() + ": deadline has elapsed");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  // Comparing the positions in the log shows that the lines follow the order of TN_STUN.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

// The first server fails and is logged, the second reports the socket's port plus 7, and the third
// must see no request. The local candidate comes before the reflexive one in the list.
TEST_F(StunLoopback, FirstAnsweringServerEndsTheSearch) {
  StunResponder failing({.mode = StunMode::ipv6_only});
  StunResponder answering({.mode = StunMode::normal, .port_offset = 7});
  StunResponder never_asked({.mode = StunMode::normal});
  env.set("TN_STUN", failing.address() + ";" + answering.address() + ";" + never_asked.address());
  auto list = test::run_async(io, discover_candidates(socket));
  const auto port = socket.local_endpoint().port();
  EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1:" + std::to_string(port),
                                            "127.0.0.1:" + std::to_string(port + 7)}));
  EXPECT_EQ(never_asked.requests_seen(), 0);
  EXPECT_NE(capture_log().find("stun " + failing.address() + ": keine Adresse in der STUN-Antwort"),
            std::string::npos);
}

// In normal mode the responder reports the socket's own address and port, which is exactly the
// local candidate.
TEST_F(StunLoopback, ReflexiveAddressEqualToTheLocalOneIsListedOnce) {
  StunResponder server({.mode = StunMode::normal});
  env.set("TN_STUN", server.address());
  auto list = test::run_async(io, discover_candidates(socket));
  EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1:" + std::to_string(socket.local_endpoint().port())}));
}

TEST_F(StunLoopback, LocalAddressComesFromTheOverriddenTarget) {
  auto local = local_ip_address();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->to_string(), "127.0.0.1");
  // A target without an address and port yields no local address at all, not a fallback.
  env.set("TN_LOKAL_PROBE", "kein-ziel");
  EXPECT_FALSE(local_ip_address().has_value());
}

// Entries are split at semicolons, stripped of surrounding blanks and dropped when empty, so this
// text with its two trailing semicolons gives two servers.
TEST_F(StunLoopback, ServerListOverride) {
  env.set("TN_STUN", "127.0.0.1:1; 127.0.0.2:2 ;;");
  EXPECT_EQ(stun_servers(), (std::vector<std::string>{"127.0.0.1:1", "127.0.0.2:2"}));
  env.set("TN_STUN", "");
  EXPECT_TRUE(stun_servers().empty());
}

}  // namespace
}  // namespace wl
