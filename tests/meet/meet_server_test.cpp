// The test meeting server itself: what later tests and the browser tests rely on.
#include "support/meetserver/meet_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using wl::test::MeetServer;

// A blocking WebSocket participant; reads give up after a generous bound instead of hanging.
class Client {
 public:
  // The TCP connection has to stand before the WebSocket handshake can run over it. The calls
  // block, so nobody needs to run io_.
  explicit Client(const MeetServer& server) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    ws_.handshake("127.0.0.1", "/ws");
  }
  // The dumped text is a temporary that lives until the end of this statement, which is long
  // enough because write returns after sending.
  void send(const json& message) { ws_.write(asio::buffer(message.dump())); }
  // The next message of that type; others on the way are skipped.
  json next(const std::string& type) {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(20));
    for (;;) {
      // Reading appends to the buffer, so a fresh one for each message keeps the previous text out
      // of the next parse.
      beast::flat_buffer buffer;
      ws_.read(buffer);
      json message = json::parse(beast::buffers_to_string(buffer.data()));
      // Skipped messages are gone for good, so a test has to ask for types in the order in which
      // they arrive. A message without "t" counts as having an empty type.
      if (message.value("t", "") == type) return message;
    }
  }
  // Returns after "welcome", so the caller knows the server has admitted this client. With a
  // waiting room this would block until the host lets it in, so those tests send the join
  // themselves.
  json join(const std::string& room, const std::string& name, const std::string& pass = "pw") {
    send(json{{"t", "join"}, {"room", room}, {"name", name}, {"pass", pass}, {"tnid", ""}});
    return next("welcome");
  }

 private:
  // Declared before ws_ because the stream is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

// Opens a new connection for each request and returns status and body. Network errors are thrown
// and end the test.
std::pair<int, std::string> http_request(const MeetServer& server, http::verb verb, const std::string& target,
                                         const std::string& body = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.body() = body;
  // Derives Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return {static_cast<int>(response.result_int()), response.body()};
}

// The first to join a room becomes host and stays so when a second arrives. The newcomer's peer
// list has two entries, so it includes the newcomer too.
TEST(MeetServer, FirstJoinerIsHostAndSecondIsAnnounced) {
  MeetServer server;
  Client host(server);
  json welcome = host.join("r1", "Anna");
  EXPECT_EQ(welcome["host"], welcome["you"]);
  Client guest(server);
  json second = guest.join("r1", "Bert");
  EXPECT_EQ(second["host"], welcome["you"]);
  EXPECT_EQ(second["peers"].size(), 2u);
  json joined = host.next("peer-join");
  EXPECT_EQ(joined["peer"]["name"], "Bert");
}

TEST(MeetServer, PassesTheFirstOfferThroughAndDropsLaterOnes) {
  MeetServer server;
  Client first(server);
  first.join("r", "A");
  first.send(json{{"t", "offer"}, {"sdp", "offer-1"}});
  first.send(json{{"t", "offer"}, {"sdp", "offer-2"}});
  // The two clients use separate connections with no order between them. Without this wait B could
  // join before the server has read A's offers, and the test would prove nothing about which one
  // is kept.
  ASSERT_TRUE(server.wait_for([](const auto& records) {
    return std::count_if(records.begin(), records.end(), [](auto& r) { return r.text.find("offer-2") != std::string::npos; }) > 0;
  }));
  // B joins after the offer was sent, so the server must have stored it for latecomers.
  Client second(server);
  second.join("r", "B");
  EXPECT_EQ(second.next("offer")["sdp"], "offer-1");
  second.send(json{{"t", "offer"}, {"sdp", "offer-of-b"}});
  second.send(json{{"t", "answer"}, {"sdp", "answer-1"}});
  EXPECT_EQ(first.next("answer")["sdp"], "answer-1");
  second.send(json{{"t", "publish"}, {"mid", "0"}, {"kind", "video"}, {"screen", true}});
  json track = first.next("track");
  EXPECT_EQ(track["mid"], "0");
  EXPECT_EQ(track["kind"], "video");
  EXPECT_EQ(track["screen"], true);
  EXPECT_EQ(track["peer"], 2);
  // B's own offer was dropped: A never gets an "offer".
  EXPECT_EQ(server.messages("offer").size(), 3u);
}

TEST(MeetServer, WaitingRoomAdmitAndDeny) {
  MeetServer server;
  // Must be set before the room is opened by its first join. The host still enters directly, since
  // the first joiner has nobody to admit it.
  server.set_lobby_default(true);
  Client host(server);
  host.join("r", "Host");
  Client guest(server);
  guest.send(json{{"t", "join"}, {"room", "r"}, {"name", "Gast"}, {"pass", "pw"}});
  guest.next("waiting");
  json added = host.next("lobby-add");
  EXPECT_EQ(added["name"], "Gast");
  host.send(json{{"t", "lobby"}, {"action", "admit"}, {"peer", added["peer"]}});
  // The peer number announced to the host while the guest was waiting remains the guest's number
  // after admission.
  EXPECT_EQ(guest.next("welcome")["you"], added["peer"]);

  Client other(server);
  other.send(json{{"t", "join"}, {"room", "r"}, {"name", "Dritter"}, {"pass", "pw"}});
  json third = host.next("lobby-add");
  host.send(json{{"t", "lobby"}, {"action", "deny"}, {"peer", third["peer"]}});
  other.next("denied");
}

// Follows one meeting through the HTTP API, using the id and password from the creation answer. An
// unknown id gives 404, a wrong password 403.
TEST(MeetServer, ApiCreatesChecksAndListsAttendees) {
  MeetServer server;
  auto [status, body] = http_request(server, http::verb::post, "/api/meeting", R"({"termin":null,"titel":"T"})");
  ASSERT_EQ(status, 200);
  json meeting = json::parse(body);
  std::string id = meeting["id"];
  EXPECT_EQ(id.size(), 11u);
  EXPECT_EQ(id[3], '-');
  EXPECT_EQ(http_request(server, http::verb::get, "/api/meeting/" + id).first, 200);
  EXPECT_EQ(http_request(server, http::verb::get, "/api/meeting/000-000-000").first, 404);
  std::string pass = meeting["passwort"];
  EXPECT_EQ(http_request(server, http::verb::get, "/api/meeting/" + id + "/teilnehmer?pass=falsch").first, 403);
  Client anna(server);
  // Attendees come from the live room, so somebody has to join over the WebSocket first. Anna is
  // alone and therefore also the host. Her client must stay open until the list has been fetched.
  anna.join(id, "Anna", pass);
  auto [ok, list] = http_request(server, http::verb::get, "/api/meeting/" + id + "/teilnehmer?pass=" + pass);
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(json::parse(list)[0]["name"], "Anna");
  EXPECT_EQ(json::parse(list)[0]["host"], true);
  // The body is 1048586 bytes, 10 more than 1 MiB, and is refused for its size with 413.
  EXPECT_EQ(http_request(server, http::verb::post, "/api/meeting", std::string((1 << 20) + 10, 'x')).first, 413);
}

TEST(MeetServer, ServesPagesAndReplacedAnswers) {
  MeetServer server;
  server.serve_text("/test.html", "<p>hallo</p>");
  EXPECT_EQ(http_request(server, http::verb::get, "/test.html").second, "<p>hallo</p>");
  // Without this answer the unknown id x would give 404, so the 500 shows that the replacement
  // takes priority.
  server.set_answer("GET", "/api/meeting/x", wl::test::MeetAnswer{500, "kaputt"});
  EXPECT_EQ(http_request(server, http::verb::get, "/api/meeting/x").first, 500);
}

}  // namespace
