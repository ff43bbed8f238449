// The signalling client against the loopback meeting server.
#include "meetsig/signalling_client.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <thread>

#include "p2p/stun_probe.h"
#include "support/meetserver/meet_server.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"

namespace {

using namespace wl;
using json = nlohmann::json;
using wl::test::MeetServer;
namespace ev = wl::meet_event;
namespace mc = wl::meet_command;
namespace asio = boost::asio;
using namespace std::chrono_literals;

using wl::test::eventually;

// One signalling session on its own thread, as the meeting window would start it.
class Session {
 public:
  // With start_now false nothing runs yet, so a test can queue commands that the session finds
  // waiting when start() is called.
  Session(std::string address, std::string name, std::string room = "raum", SignallingTiming timing = {},
          bool start_now = true)
      : address_(std::move(address)), name_(std::move(name)), room_(std::move(room)), timing_(timing) {
    // The queue is bound to io_, but no thread is needed to fill it: what send() pushes before
    // start() stays there until the session reads it.
    auto [sender, receiver] = make_async_queue<MeetCommand>(io_.get_executor());
    commands_ = std::move(sender);
    receiver_.emplace(std::move(receiver));
    if (start_now) start();
  }
  // Dropping the sender has to come before the join. A session that is still connected ends when
  // its command queue closes, and only then does io_.run() return; joining first would wait on a
  // session that nobody tells to stop. A session that was never started has no joinable thread, so
  // the check skips it.
  ~Session() {
    commands_ = {};
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    // The receiver is moved out here, so start() may run once per Session. A second call would
    // pass on a moved-from receiver and assign over a joinable thread, which terminates the
    // process. The event queue and the state go in as shared pointers, so the test can still read
    // them after the session has ended.
    SignallingInputs inputs{address_, room_, "pw", name_, "", false, std::move(*receiver_), events_, state_, timing_};
    // The coroutine is spawned before the thread exists because io_.run() returns at once when the
    // context has no work.
    asio::co_spawn(io_, run_signalling_session(std::move(inputs)), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  void send(MeetCommand command) { commands_.push(std::move(command)); }
  // Overwrites the sender without sending Leave, so the session sees its command queue close.
  void drop_commands() { commands_ = {}; }

  // Waits for the next event of that variant; events of other kinds on the way are kept in `seen`.
  template <class T>
  std::optional<T> wait_for(std::chrono::milliseconds timeout = 20s) {
    // Filled with the first match only. Later events stay in the queue for the next call, which is
    // why two successive waits can pick up two events in order.
    std::optional<T> found;
    eventually(
        [&] {
          while (auto event = events_->try_receive()) {
            // Recorded before the type check, so the match lands in `seen` too. Whatever is
            // skipped has left the queue: a later wait_for for that type will not find it, and
            // tests must therefore wait for events in the order they arrive.
            seen.push_back(*event);
            if (auto* hit = std::get_if<T>(&*event); hit && !found) {
              found = *hit;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  Zustand state() const { return state_->get(); }
  void join_thread() { thread_.join(); }

  std::vector<MeetEvent> seen;

 private:
  // Declared first and so destroyed last: the queue ends below were created on its executor.
  asio::io_context io_;
  std::string address_, name_, room_;
  SignallingTiming timing_;
  QueueSender<MeetCommand> commands_;
  // Optional because the receiver comes out of the same call as the sender, in the constructor
  // body, and is moved on in start().
  std::optional<QueueReceiver<MeetCommand>> receiver_;
  MeetEvents events_ = std::make_shared<MeetEventQueue>();
  SharedZustand state_ = std::make_shared<Guarded<Zustand>>();
  std::thread thread_;
};

json message_of(const wl::test::MeetRecord& record) { return json::parse(record.text); }

// Lists the "t" field of the messages from one connection, in the order the server recorded them.
// Other record kinds, such as Disconnected, are skipped before their text is parsed.
std::vector<std::string> types_from(const MeetServer& server, int connection) {
  std::vector<std::string> types;
  for (const auto& r : server.records()) {
    if (r.kind == wl::test::MeetRecord::Kind::Message && r.connection == connection) types.push_back(message_of(r)["t"]);
  }
  return types;
}

TEST(SignallingClient, JoinLobbyAdmitAndRemoteDigits) {
  MeetServer server;
  // Set before anyone joins. The lobby holds back Bert, but not Anna, who arrives in an empty room
  // and becomes its host.
  server.set_lobby_default(true);
  Session host(server.ws_url(), "Anna");
  auto welcome = host.wait_for<ev::Willkommen>();
  ASSERT_TRUE(welcome);
  // The host's id equals the receiver's own id, so Anna was made host.
  EXPECT_EQ(welcome->gastgeber, welcome->ich);
  EXPECT_TRUE(host.state().verbunden);

  Session guest(server.ws_url(), "Bert");
  // Bert gets Wartet in place of Willkommen; his Willkommen comes only after Anna's "admit" below.
  ASSERT_TRUE(guest.wait_for<ev::Wartet>());
  EXPECT_TRUE(guest.state().im_warteraum);
  auto waiting = host.wait_for<ev::WarteDazu>();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->name, "Bert");
  host.send(mc::Lobby{"admit", waiting->peer});
  auto admitted = guest.wait_for<ev::Willkommen>();
  ASSERT_TRUE(admitted);
  // The id the host saw in the waiting room is the one Bert keeps after being admitted, so it can
  // be used across both phases.
  EXPECT_EQ(admitted->ich, waiting->peer);
  EXPECT_FALSE(guest.state().im_warteraum);
  EXPECT_EQ(guest.state().leute.size(), 2u);

  // The client strips the spaces: "123 456 789" goes out as "123456789". When remote control is
  // switched off the number is blanked altogether, so the "123" in the next command becomes an
  // empty tnid.
  guest.send(mc::Remote{true, "123 456 789"});
  guest.send(mc::Remote{false, "123"});
  ASSERT_TRUE(eventually([&] { return server.messages("remote").size() == 2; }));
  auto remotes = server.messages("remote");
  EXPECT_EQ(message_of(remotes[0]), (json{{"t", "remote"}, {"on", true}, {"tnid", "123456789"}, {"v", 1}}));
  EXPECT_EQ(message_of(remotes[1])["tnid"], "");
  // Two remote messages were sent, and this wait returns the first, the one with the number in it.
  auto fernsteuerung = host.wait_for<ev::Fernsteuerung>();
  ASSERT_TRUE(fernsteuerung);
  EXPECT_EQ(fernsteuerung->tnid, "123456789");
}

TEST(SignallingClient, JoinMessageAndCommandsQueuedBeforeTheJoinInOrder) {
  MeetServer server;
  Session session(server.ws_url(), "Anna", "raum", {}, false);
  session.send(mc::Chat{"eins"});
  session.send(mc::Hand{true});
  session.send(mc::Lobby{"on", std::nullopt});
  // The 7 is there to be overwritten: a raw message leaves with the client's own protocol version,
  // checked as v 1 at the end.
  session.send(mc::Raw{json{{"t", "publish"}, {"mid", "0"}, {"v", 7}}});
  session.start();
  // The publish was queued last, so once it has arrived the four messages before it must be there
  // as well.
  ASSERT_TRUE(eventually([&] { return server.messages("publish").size() == 1; }));
  int connection = server.messages("join")[0].connection;
  EXPECT_EQ(types_from(server, connection), (std::vector<std::string>{"join", "chat", "hand", "lobby", "publish"}));
  // The raw text can be compared because nlohmann::json keeps object keys sorted, which fixes
  // their order: caps, name, pass, room and so on.
  EXPECT_EQ(server.messages("join")[0].text,
            R"({"caps":{"codecs":[],"e2e":false,"simulcast":false},"name":"Anna","pass":"pw","room":"raum","t":"join","tnid":"","v":1})");
  EXPECT_EQ(message_of(server.messages("lobby")[0])["peer"], nullptr);
  EXPECT_EQ(message_of(server.messages("publish")[0])["v"], 1);
}

TEST(SignallingClient, KickedEndsWithoutLeave) {
  MeetServer server;
  Session host(server.ws_url(), "Anna");
  ASSERT_TRUE(host.wait_for<ev::Willkommen>());
  Session guest(server.ws_url(), "Bert");
  auto welcome = guest.wait_for<ev::Willkommen>();
  ASSERT_TRUE(welcome);
  host.send(mc::HostAction{"kick", welcome->ich});
  // Rausgeworfen is awaited before Getrennt because it arrives first; the other way round,
  // wait_for would consume it on the way.
  auto kicked = guest.wait_for<ev::Rausgeworfen>();
  ASSERT_TRUE(kicked);
  auto gone = guest.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  // Being kicked is an orderly end, so the reason is empty, as after a Leave.
  EXPECT_EQ(gone->value, "");
  EXPECT_FALSE(guest.state().verbunden);
  ASSERT_TRUE(host.wait_for<ev::Weg>());
  // Covers both participants. Anna is still connected, and Bert's session ended without announcing
  // itself because the server had already removed him.
  EXPECT_TRUE(server.messages("leave").empty());
}

TEST(SignallingClient, LeaveSendsLeaveAndCloses) {
  MeetServer server;
  Session session(server.ws_url(), "Anna");
  ASSERT_TRUE(session.wait_for<ev::Willkommen>());
  session.send(mc::Leave{});
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, "");
  ASSERT_EQ(server.messages("leave").size(), 1u);
  int connection = server.messages("leave")[0].connection;
  // Getrennt shows only that the client finished. This checks that the server saw the same
  // connection close, and it waits because that record can be made after the event.
  EXPECT_TRUE(server.wait_for([&](const auto& records) {
    return std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return r.kind == wl::test::MeetRecord::Kind::Disconnected && r.connection == connection;
    });
  }));
}

TEST(SignallingClient, DroppedSendersEndTheSessionQuietly) {
  MeetServer server;
  Session session(server.ws_url(), "Anna");
  ASSERT_TRUE(session.wait_for<ev::Willkommen>());
  // Closing the command queue counts as an end without an error, but unlike mc::Leave it puts no
  // leave message on the wire. The Session destructor relies on the same path.
  session.drop_commands();
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, "");
  EXPECT_TRUE(server.messages("leave").empty());
}

TEST(SignallingClient, LeaveToAVanishedServerStillEndsOrderly) {
  MeetServer server;
  SignallingTiming timing;
  timing.handshake_limit = 500ms;  // also bounds the close that gets no answer
  Session session(server.ws_url(), "Anna", "raum", timing);
  ASSERT_TRUE(session.wait_for<ev::Willkommen>());
  // Silenced after the join and before the Leave, so the session is fully up but gets no reply to
  // its close.
  server.go_silent();
  session.send(mc::Leave{});
  // The default handshake limit is itself 10s, so the 500ms set above is what lets the session end
  // well inside this wait.
  auto gone = session.wait_for<ev::Getrennt>(10s);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, "");
}

TEST(SignallingClient, ServerClosingEndsOrderly) {
  MeetServer server;
  Session session(server.ws_url(), "Anna");
  ASSERT_TRUE(session.wait_for<ev::Willkommen>());
  server.close_links();
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, "");
  EXPECT_FALSE(session.state().verbunden);
  // A close from the server's side is not an error, so letzter_fehler stays empty, in contrast to
  // the failed connections further down, where it repeats the reason.
  EXPECT_EQ(session.state().letzter_fehler, "");
}

TEST(SignallingClient, OfferAnswerAndTracksThroughTheServer) {
  MeetServer server;
  Session first(server.ws_url(), "Anna");
  ASSERT_TRUE(first.wait_for<ev::Willkommen>());
  first.send(mc::Raw{json{{"t", "offer"}, {"sdp", "angebot"}}});
  // The offer must have reached the server before Bert joins: the point is that a later
  // participant is still given it.
  ASSERT_TRUE(server.wait_for_message("offer"));
  Session second(server.ws_url(), "Bert");
  auto offer = second.wait_for<ev::Sdp>();
  ASSERT_TRUE(offer);
  EXPECT_EQ(*offer, (ev::Sdp{"offer", "angebot"}));
  second.send(mc::Raw{json{{"t", "answer"}, {"sdp", "antwort"}}});
  second.send(mc::Raw{json{{"t", "publish"}, {"mid", "2"}, {"kind", "video"}, {"screen", false}}});
  // The answer is awaited before the track because Bert sends them in that order and wait_for
  // discards what it passes over.
  auto answer = first.wait_for<ev::Sdp>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (ev::Sdp{"answer", "antwort"}));
  auto track = first.wait_for<ev::Spur>();
  ASSERT_TRUE(track);
  // The track event carries the mid and kind from Bert's publish, plus his id, which the publish
  // itself did not contain.
  EXPECT_EQ(*track, (ev::Spur{"2", second.state().ich, "video", false}));
}

TEST(SignallingClient, PingsFollowTheIntervalAfterTheJoin) {
  MeetServer server;
  SignallingTiming timing;
  timing.ping_interval = 400ms;
  Session session(server.ws_url(), "Anna", "raum", timing);
  ASSERT_TRUE(eventually([&] { return server.messages("ping").size() >= 2; }));
  auto join_at = server.messages("join")[0].at;
  auto pings = server.messages("ping");
  // Times are taken where the server records the messages, so the bounds sit below the 400ms
  // interval: 10ms of slack for the first ping, counted from the join, and 100ms between pings.
  EXPECT_GE(pings[0].at - join_at, 390ms);
  EXPECT_GE(pings[1].at - pings[0].at, 300ms);
  EXPECT_EQ(pings[0].text, R"({"nonce":1,"t":"ping","v":1})");
  // The test shortens the interval, so the default is checked separately.
  EXPECT_EQ(SignallingTiming{}.ping_interval, 15s);
}

TEST(SignallingClient, NonJsonAndOversizedFrames) {
  MeetServer server;
  Session session(server.ws_url(), "Anna");
  ASSERT_TRUE(session.wait_for<ev::Willkommen>());
  auto connection = server.connection_of("Anna");
  ASSERT_TRUE(connection);
  server.send_text(*connection, "kein json {");
  // Balanced brackets, hence valid JSON, but an array nested 200 deep and not a message object.
  // Like the broken text before it, it must be skipped without ending the session; the chat that
  // follows shows the session still reads.
  server.send_text(*connection, std::string(200, '[') + std::string(200, ']'));
  server.send_text(*connection, R"({"t":"chat","from":1,"text":"danach"})");
  auto chat = session.wait_for<ev::Chat>();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->text, "danach");
  // The text alone already has kLargestSignalMessage bytes, so the surrounding JSON pushes the
  // frame over the limit.
  server.send_text(*connection, R"({"t":"chat","text":")" + std::string(kLargestSignalMessage, 'x') + R"("})");
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  // rfind with start position 0 tests for a prefix. Only the prefix is fixed here; the full text
  // is logged on failure.
  EXPECT_EQ(gone->value.rfind("Verbindung: ", 0), 0u) << gone->value;
  EXPECT_EQ(session.state().letzter_fehler, gone->value);
}

// A port on loopback with nothing listening.
std::uint16_t closed_port() {
  // Binding to port 0 lets the system pick a free port. The acceptor closes when the function
  // returns, so connecting to that number is then refused.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST(SignallingClient, RefusedPortTwoCyclesAndTheExactText) {
  auto port = std::to_string(closed_port());
  auto started = std::chrono::steady_clock::now();
  Session session("ws://127.0.0.1:" + port + "/ws", "Anna");
  // Stays queued since no join ever happens, and must not keep the session from reporting its
  // failure.
  session.send(mc::Chat{"nie gesendet"});
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  // A refusal on loopback comes back almost at once, so the elapsed time is the pause between the
  // two attempts.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  // The text names the host, then the address and port tried, then the system's error message.
  EXPECT_EQ(gone->value, "keine Verbindung zu 127.0.0.1 (127.0.0.1:" + port + " : Connection refused)");
  EXPECT_EQ(session.state().letzter_fehler, gone->value);
}

TEST(SignallingClient, TwoAttemptsSixHundredMillisecondsApart) {
  // A listener that accepts and drops each connection: every attempt fails in its upgrade.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::chrono::steady_clock::time_point> accepted;
  std::thread listener([&] {
    for (int i = 0; i < 2; ++i) {
      // The socket goes out of scope at the end of each pass, which closes the connection before
      // the upgrade is answered.
      asio::ip::tcp::socket socket(io);
      acceptor.accept(socket);
      accepted.push_back(std::chrono::steady_clock::now());
    }
  });
  Session session("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws", "Anna");
  auto gone = session.wait_for<ev::Getrennt>();
  // The listener returns only after two connections, so this join also depends on the second
  // attempt. It must come before `accepted` is read, because that vector is filled on the other
  // thread without a lock.
  listener.join();
  ASSERT_TRUE(gone);
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_GE(accepted[1] - accepted[0], 600ms);
  EXPECT_EQ(gone->value.rfind("keine Verbindung zu 127.0.0.1 (127.0.0.1:", 0), 0u) << gone->value;
}

TEST(SignallingClient, SilentUpgradeFailsWithinTheLimit) {
  MeetServer server;
  server.set_upgrade_mode(wl::test::UpgradeMode::NeverAnswer);
  SignallingTiming timing;
  timing.handshake_limit = 500ms;
  // The pause is cut to 10ms so that the measured time comes from the limits: 2 x 500ms gives the
  // 1000ms lower bound below.
  timing.retry_pause = 10ms;
  auto started = std::chrono::steady_clock::now();
  Session session(server.ws_url(), "Anna", "raum", timing);
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1000ms);  // two attempts, each held to the limit
  EXPECT_LT(took, 10s);
  EXPECT_NE(gone->value.find("timeout"), std::string::npos) << gone->value;
  EXPECT_EQ(SignallingTiming{}.handshake_limit, 10s);
  EXPECT_EQ(SignallingTiming{}.connect_limit, 10s);
}

TEST(SignallingClient, HttpErrorToTheUpgradeIsAFailedAttempt) {
  MeetServer server;
  // The server can be reached and answers with 503, yet the result is reported with the same
  // prefix as an unreachable one.
  server.set_upgrade_mode(wl::test::UpgradeMode::HttpError, 503);
  Session session(server.ws_url(), "Anna");
  auto gone = session.wait_for<ev::Getrennt>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value.rfind("keine Verbindung zu 127.0.0.1 (", 0), 0u) << gone->value;
}

TEST(SignallingClient, WssOnlyWithTheTestAuthority) {
  MeetServer server(wl::test::MeetServerOptions{true});
  wl::test::ScopedEnv env;
  // A value inherited from the surrounding environment could make the first connection succeed.
  env.unset("TN_MEET_CA");
  {
    // The inner scope ends this session, thread included, before the variable is changed below.
    Session untrusted(server.ws_url(), "Anna");
    auto gone = untrusted.wait_for<ev::Getrennt>();
    ASSERT_TRUE(gone);
    // This is OpenSSL's wording, carried through into the reason.
    EXPECT_NE(gone->value.find("certificate verify failed"), std::string::npos) << gone->value;
  }
  env.set("TN_MEET_CA", server.ca_file().string());
  Session trusted(server.ws_url(), "Anna");
  EXPECT_TRUE(trusted.wait_for<ev::Willkommen>());
}

TEST(SignallingClient, AddressWithoutSchemeFailsAtOnce) {
  for (const char* address : {"https://meet.example/ws", "WSS://meet.example/ws", "meet.example"}) {
    Session session(address, "Anna");
    auto gone = session.wait_for<ev::Getrennt>();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->value, std::string("Adresse ohne Schema: ") + address);
  }
}

TEST(SignalAddress, SchemesPortsAndHosts) {
  struct Case {
    const char* address;
    bool tls;
    const char* host;
    std::uint16_t port;
  };
  // Without a colon after the host the port follows the scheme: 443 for wss, 80 for ws. With a
  // colon but no usable number (empty, 65536, or too long for an integer) it becomes 443 even for
  // ws. IPv6 hosts keep their brackets.
  const Case cases[] = {
      {"wss://meet.example/ws", true, "meet.example", 443},
      {"ws://meet.example/ws", false, "meet.example", 80},
      {"ws://meet.example:8080/ws", false, "meet.example", 8080},
      {"ws://meet.example:/ws", false, "meet.example", 443},
      {"ws://meet.example:65536/ws", false, "meet.example", 443},
      {"wss://meet.example:99999999999999999999/ws", true, "meet.example", 443},
      {"wss://[2001:db8::1]/ws", true, "[2001:db8::1]", 443},
      {"ws://[::1]:9000", false, "[::1]", 9000},
      {"wss://host", true, "host", 443},
  };
  for (const auto& c : cases) {
    auto parsed = parse_signal_address(c.address);
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(parsed->tls, c.tls) << c.address;
    EXPECT_EQ(parsed->host, c.host) << c.address;
    EXPECT_EQ(parsed->port, c.port) << c.address;
  }
}

TEST(SignalAddress, PublicIpv4First) {
  auto ep = [](const char* ip) { return asio::ip::tcp::endpoint(asio::ip::make_address(ip), 443); };
  std::vector<asio::ip::tcp::endpoint> list{ep("10.0.0.5"), ep("2001:db8::1"), ep("203.0.113.7"), ep("127.0.0.1"),
                                            ep("198.51.100.2")};
  sort_addresses_by_preference(list);
  EXPECT_EQ(list, (std::vector{ep("203.0.113.7"), ep("198.51.100.2"), ep("10.0.0.5"), ep("2001:db8::1"),
                               ep("127.0.0.1")}));
  std::vector<asio::ip::tcp::endpoint> edges{ep("172.31.0.1"), ep("172.32.0.1"), ep("169.254.0.1")};
  sort_addresses_by_preference(edges);
  EXPECT_EQ(edges, (std::vector{ep("172.32.0.1"), ep("169.254.0.1"), ep("172.31.0.1")}));
  EXPECT_EQ(no_ipv4_error("stun.example").text, "keine IPv4 fuer stun.example");
}

}  // namespace
