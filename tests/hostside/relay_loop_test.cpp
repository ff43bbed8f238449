// The host relay loop against the loopback relay, with the real task and short TN_ timings.
#include "hostside/relay_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "datafiles/device_name.h"
#include "platform/system/desktop.h"
#include "support/relay/loop_thread.h"
#include "support/relay/relay_test_client.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "texts/texts.h"

namespace wl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::eventually;
using test::RelayRecord;
using test::TestRelay;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// Every test registers with this one secret, so relay->id_for(identity) gives the id to expect and
// host_connection() finds the host's link by it.
const std::string identity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const char* const replaced_status = "Relay-Fehler: an anderer Stelle neu registriert";
const char* const service_status = "Der Dienst betreibt den Host - auch am Anmeldebildschirm";

// What the relay loop handed to the session handling, in order.
struct SessionLog {
  // Guards events and binaries, which the loop's threads write while the test thread reads them.
  // The tick counter is atomic and does without it.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<Bytes> binaries;
  std::atomic<int> ticks{0};

  void add(std::string event) {
    std::lock_guard guard(mutex);
    events.push_back(std::move(event));
  }
  // Returns a copy, so a caller can search or compare it without holding the lock while the loop
  // adds more.
  std::vector<std::string> snapshot() {
    std::lock_guard guard(mutex);
    return events;
  }
  bool has(const std::string& event) {
    auto all = snapshot();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
};

// Records every event and echoes binary messages back to the viewer.
class RecordingSession final : public HostSessionEvents {
 public:
  explicit RecordingSession(std::shared_ptr<SessionLog> log) : log_(std::move(log)) {}
  void viewer_announced(const RelayOutbox&) override { log_->add("incoming"); }
  void peer_gone(const RelayOutbox&) override { log_->add("peer_gone"); }
  void binary_message(const Bytes& message, const RelayOutbox& relay) override {
    {
      // The inner block releases the mutex before add() takes the same one; std::mutex is not
      // recursive, so a lock held across both would deadlock. The message is stored before its
      // event, so whoever sees "binary" in the log also finds the bytes.
      std::lock_guard guard(log_->mutex);
      log_->binaries.push_back(message);
    }
    log_->add("binary");
    EXPECT_TRUE(relay.send_binary(message).ok());
  }
  void tick(const RelayOutbox&) override { ++log_->ticks; }
  void link_ended() override { log_->add("link_ended"); }

 private:
  std::shared_ptr<SessionLog> log_;
};

// A loopback port that accepts TCP connections (into its backlog) and counts them.
struct ListeningPort {
  asio::io_context io;
  // Port 0 lets the system choose a free port, and the acceptor listens from construction on. It
  // needs io, so io has to be declared before it.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<tcp::socket> accepted;  // kept open: the peer sees a silent server
  std::string target() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
  // Takes whatever waits in the backlog without blocking and returns the total since construction,
  // not the number of new ones: two clients give 2, and asking again still gives 2. The loop ends
  // with the first accept error, which is the usual "would block" once the backlog is empty.
  int connections() {
    acceptor.non_blocking(true);
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) return static_cast<int>(accepted.size());
      accepted.push_back(std::move(socket));
    }
  }
};

// The address of a port that was free a moment ago and has no listener any more, so that
// connecting to it is refused quickly instead of timing out.
std::string closed_port_target() {
  ListeningPort port;
  return port.target();  // closed again when `port` goes
}

// Counts the calls of the service check and answers true from the given call on (0: never).
struct FakeService {
  std::atomic<int> calls{0};
  int true_from = 0;
  // With 3, calls one and two answer false and the third and later ones true. The installed check
  // captures this object, so the object must stay in place until its destructor takes the check
  // out again.
  explicit FakeService(int answer_true_from) : true_from(answer_true_from) {
    platform::set_service_check_for_tests([this] {
      int call = ++calls;
      return true_from > 0 && call >= true_from;
    });
  }
  ~FakeService() { platform::set_service_check_for_tests(nullptr); }
};

// Each test changes the environment or the state first and then calls start(), which brings up the
// relay and the host task. After that the test watches the shared state, the relay's records and
// the session log from outside.
struct HostLoopTest : ::testing::Test {
  test::IsolatedFolders folders;
  // Only a reference into folders, which therefore has to be declared first.
  test::ScopedEnv& env = folders.env;
  std::unique_ptr<TestRelay> relay;
  ListeningPort open_probe;
  std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
  SharedHost state = std::make_shared<SharedHostState>();
  std::future<void> task;
  std::unique_ptr<test::LoopThread> loop;

  // Ping and silence limits of 60 seconds keep both out of tests that do not set them, and a retry
  // after one second keeps reconnects quick. The probe target is reachable by default. The
  // language is fixed because the tests compare German status texts.
  HostLoopTest() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.set("TN_PING_SEK", "60");
    env.set("TN_STILL_SEK", "60");
    env.set("TN_RETRY_SEK", "1");
    env.set("TN_PROBE_ZIELE", open_probe.target());
    env.unset("TN_RELAY_CA");
    env.unset("TN_AUTOCONFIRM");
    set_language(Language::German);
    state->device_name.set("Testrechner");
  }
  // Stops the loop while the relay, the state and the log that its task works with still exist.
  ~HostLoopTest() override { loop.reset(); }

  // Keeps a relay or a relay URL that the test has already set; the options count only when the
  // relay is created here. Environment changes belong before this call.
  void start(bool as_agent = true, test::TestRelayOptions options = {}) {
    if (!relay) relay = std::make_unique<TestRelay>(options);
    if (state->relay_url.empty()) state->relay_url = relay->url();
    HostLoopTiming timing;
    // Shortens the rounds of the service watch, so that the tests with a window process need not
    // sit through the normal timing.
    timing.service_watch_round = 50ms;
    loop = std::make_unique<test::LoopThread>(2);
    // The future becomes ready when the host task returns, which lets a test tell a task that
    // ended from one that is waiting to retry.
    task = loop->start(host_session_task(identity, state, as_agent, std::make_unique<RecordingSession>(log), timing));
  }

  // A fresh relay, state and log for the next case of a table; an empty URL is the relay's.
  void restart(bool probe_reachable, const std::string& relay_url) {
    // The old loop has to go first, since its task still uses the relay, state and log that are
    // replaced below.
    loop.reset();
    env.set("TN_PROBE_ZIELE", probe_reachable ? open_probe.target() : closed_port_target());
    relay = std::make_unique<TestRelay>();
    state = std::make_shared<SharedHostState>();
    state->relay_url = relay_url.empty() ? relay->url() : relay_url;
    log = std::make_shared<SessionLog>();
    start();
  }

  // Both parts are needed: a "registered" message without an id leaves relay_state at 1 with an
  // empty own_id, as the end of JunkTextKeepsTheLinkOpen shows. The relay states seen here are 0
  // while connecting, 1 when registered and 2 when offline.
  bool registered() const { return state->relay_state == 1 && !state->own_id.get().empty(); }
  bool offline() const { return state->relay_state == 2; }
  std::vector<RelayRecord> records_of(RelayRecord::Kind kind) const {
    std::vector<RelayRecord> found;
    for (auto& record : relay->records()) {
      if (record.kind == kind) found.push_back(record);
    }
    return found;
  }
  // Counts links that have ended as well, so 2 means one reconnect and not two links open at once.
  std::size_t connections() const { return records_of(RelayRecord::Kind::Connected).size(); }
  // Gives -1 when the relay knows no host with this identity.
  int host_connection() const { return relay->host_connection(identity).value_or(-1); }
};

TEST_F(HostLoopTest, RegistersWithItsCleanedNameAndShowsItsId) {
  // An umlaut as UTF-8 bytes, plus quotes, a backslash and braces: the first must survive the
  // cleaning, while quotes and backslashes would break the JSON string.
  const std::string raw_name = "B\xC3\xBCro \"PC\" \\ {7}";
  state->device_name.set(raw_name);
  start();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  EXPECT_EQ(state->own_id.get(), relay->id_for(identity));
  EXPECT_EQ(state->host_status.get(), "Bereit - warte auf Verbindungen");

  auto texts = records_of(RelayRecord::Kind::Text);
  ASSERT_FALSE(texts.empty());
  const std::string clean = sanitize_device_name(raw_name);
  // Compares the whole message, so field order and spacing count too. The name is pasted in
  // unescaped, which is right only because the cleaned name holds no quote or backslash, as the
  // next check confirms.
  EXPECT_EQ(texts.front().data, R"({"t":"host_register","secret":")" + identity + R"(","name":")" + clean + R"("})");
  EXPECT_EQ(clean.find_first_of("\"\\"), std::string::npos);
  EXPECT_NE(clean.find("B\xC3\xBCro"), std::string::npos);
}

TEST_F(HostLoopTest, ShowsConnectingWhileTheRelayDoesNotAnswer) {
  ListeningPort mute_relay;  // accepts TCP, never answers the WebSocket handshake
  state->relay_url = "ws://" + mute_relay.target() + "/tn/ws";
  relay = std::make_unique<TestRelay>();
  start();
  // The accepted TCP connection proves that the host has got as far as waiting for the handshake.
  // Without this step the checks below could pass before it had even tried.
  ASSERT_TRUE(eventually([&] { return mute_relay.connections() == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(state->relay_state, 0);
  EXPECT_EQ(state->host_status.get(), "Verbinde mit dem Relay …");
}

TEST_F(HostLoopTest, PingsAtTheConfiguredRateAndPongsKeepTheLinkAlive) {
  env.set("TN_PING_SEK", "1");
  env.set("TN_STILL_SEK", "2");
  start();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  auto connected_at = records_of(RelayRecord::Kind::Connected).front().at;
  // Four pings at least about a second apart span more than the two-second silence limit, so a
  // host that did not count pongs would have dropped the link by now.
  ASSERT_TRUE(relay->wait_for(
      [](auto& records) {
        return std::count_if(records.begin(), records.end(),
                             [](auto& r) { return r.kind == RelayRecord::Kind::Ping; }) >= 4;
      },
      30s));
  auto pings = records_of(RelayRecord::Kind::Ping);
  // The first ping comes a full interval after connecting, not at once. The bounds here and below
  // stay a little under one second to allow for scatter between sending and the relay's time
  // stamps.
  EXPECT_GE(pings[0].at - connected_at, 900ms);
  for (std::size_t i = 1; i < pings.size(); ++i) EXPECT_GE(pings[i].at - pings[i - 1].at, 950ms) << i;
  // Over four seconds without a text message: only the pongs kept the two-second limit away.
  EXPECT_EQ(connections(), 1u);
  EXPECT_TRUE(records_of(RelayRecord::Kind::Disconnected).empty());
  EXPECT_TRUE(registered());
}

// The same failure with the probe target open or closed: an answering probe puts the blame on the
// relay, a failing one on the internet connection.
struct ProbeCase {
  bool probe_reachable;
  const char* status;
};

TEST_F(HostLoopTest, SilentRelayEndsTheLinkThenProbesAndRetries) {
  env.set("TN_STILL_SEK", "1");
  for (const ProbeCase& c : {ProbeCase{true, "Offline - Relay nicht erreichbar"},
                             ProbeCase{false, "Offline - keine Internetverbindung"}}) {
    SCOPED_TRACE(c.status);
    restart(c.probe_reachable, "");
    ASSERT_TRUE(eventually([&] { return registered(); }));
    auto silent_from = SteadyClock::now();
    relay->go_silent();
    // Offline lasts only until the retry one second later, so the status checks have to follow
    // directly.
    ASSERT_TRUE(eventually([&] { return offline(); }));
    // The 100 ms of slack allow for the host having last heard from the relay shortly before
    // silent_from was taken.
    EXPECT_GE(SteadyClock::now() - silent_from, 900ms) << "ended before the silence limit";
    EXPECT_EQ(state->host_status.get(), c.status);
    EXPECT_EQ(state->own_id.get(), "");
    EXPECT_EQ(state->session_status.get(), "Keine aktive Sitzung");
    // Asked without waiting, so the session must have been told of the end by the time the state
    // reads offline.
    EXPECT_TRUE(log->has("link_ended"));

    ASSERT_TRUE(eventually([&] { return registered() && connections() == 2; }));
    auto reconnected_at = records_of(RelayRecord::Kind::Connected).back().at;
    // One second of silence plus one second of retry wait make 2000 ms, less 100 ms of slack.
    EXPECT_GE(reconnected_at - silent_from, 1900ms) << "retried before TN_RETRY_SEK";
  }
}

// Our ends of loopback TCP connections to `port` that are still established (from /proc/net/tcp).
int established_connections_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = remote.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && state == "01") ++count;
  }
  return count;
}

// A silent relay never ends a read: each link the host gives up must still release its connection.
TEST_F(HostLoopTest, LinksGivenUpOnASilentRelayLeaveNoConnectionOpen) {
  env.set("TN_STILL_SEK", "1");
  start();
  // Each round silences the current link and waits for the next one. After links 2 and 3 the relay
  // has seen three connections, of which two were given up.
  for (std::size_t links = 2; links <= 3; ++links) {
    ASSERT_TRUE(eventually([&] { return registered(); }));
    relay->go_silent();
    ASSERT_TRUE(eventually([&] { return registered() && connections() == links; }, 30s));
  }
  // Just the current link may remain; connections that were not released would push the count up
  // to 3. It is polled because a closed socket can take a moment to leave the table.
  EXPECT_TRUE(eventually([&] { return established_connections_to(relay->port()) == 1; }))
      << established_connections_to(relay->port()) << " connections of the host are open";
}

TEST_F(HostLoopTest, UnreachableRelayIsToldFromNoInternet) {
  for (const ProbeCase& c : {ProbeCase{true, "Offline - Relay nicht erreichbar"},
                             ProbeCase{false, "Offline - keine Internetverbindung"}}) {
    SCOPED_TRACE(c.status);
    // Nobody listens at the relay's address in either case, so the probe alone decides which
    // status appears.
    restart(c.probe_reachable, "ws://" + closed_port_target() + "/tn/ws");
    ASSERT_TRUE(eventually([&] { return offline(); })) << state->relay_state << " " << state->host_status.get();
    EXPECT_EQ(state->host_status.get(), c.status);
  }
}

TEST_F(HostLoopTest, NormalCloseShowsClosedWithoutProbe) {
  env.set("TN_PROBE_ZIELE", closed_port_target());  // a probe would say "no internet"
  start();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  // Set by the test so that the reset to "Keine aktive Sitzung" is visible; otherwise that check
  // could not tell a reset from a text that was there before.
  state->session_status.set("Verbunden - Fernwartung");
  relay->close_links();
  ASSERT_TRUE(eventually([&] { return offline(); }));
  EXPECT_EQ(state->host_status.get(), "Verbindung zum Relay beendet");
  EXPECT_EQ(state->own_id.get(), "");
  EXPECT_EQ(state->session_status.get(), "Keine aktive Sitzung");
  EXPECT_TRUE(log->has("link_ended"));
  ASSERT_TRUE(eventually([&] { return registered() && connections() == 2; }));
}

TEST_F(HostLoopTest, ReplacedInTheAgentRetriesWithoutProbeOrServiceCheck) {
  // This service would say yes on the first call, so the zero calls checked at the end show that
  // the agent did not ask at all.
  FakeService service(1);
  start(/*as_agent=*/true);
  ASSERT_TRUE(eventually([&] { return registered(); }));
  relay->send_text(host_connection(), R"({"t":"replaced"})");
  ASSERT_TRUE(eventually([&] { return offline(); }));
  EXPECT_EQ(state->host_status.get(), replaced_status);
  EXPECT_EQ(state->own_id.get(), "");
  ASSERT_TRUE(eventually([&] { return registered() && connections() == 2; }));
  EXPECT_EQ(open_probe.connections(), 0) << "probed after replaced";
  EXPECT_EQ(service.calls, 0);
}

TEST_F(HostLoopTest, ReplacedInAWindowProcessEndsWhenTheServiceHosts) {
  // Two refusals before the yes show that the watch keeps asking, and the exact count of 3 that it
  // stops with the first yes.
  FakeService service(3);
  start(/*as_agent=*/false);
  ASSERT_TRUE(eventually([&] { return registered(); }));
  relay->send_text(host_connection(), R"({"t":"replaced"})");
  // Asserted, because the counts below mean something only once the task has ended and cannot
  // reconnect any more.
  ASSERT_EQ(task.wait_for(20s), std::future_status::ready) << "the task did not end";
  EXPECT_EQ(state->host_status.get(), service_status);
  EXPECT_EQ(service.calls, 3);
  EXPECT_EQ(connections(), 1u);
  EXPECT_EQ(open_probe.connections(), 0);
}

TEST_F(HostLoopTest, ReplacedInAWindowProcessWithoutServiceRetriesAtOnce) {
  env.set("TN_RETRY_SEK", "600");  // the watch must not be followed by the retry wait
  FakeService service(0);
  start(/*as_agent=*/false);
  ASSERT_TRUE(eventually([&] { return registered(); }));
  relay->send_text(host_connection(), R"({"t":"replaced"})");
  ASSERT_TRUE(eventually([&] { return offline(); }));
  EXPECT_EQ(state->host_status.get(), replaced_status);
  ASSERT_TRUE(eventually([&] { return registered() && connections() == 2; }));
  // The watch gives up after twelve refusals and then reconnects directly. Going through the retry
  // wait would take the 600 seconds set above.
  EXPECT_EQ(service.calls, 12);
}

TEST_F(HostLoopTest, JunkTextKeepsTheLinkOpen) {
  start();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  struct JunkCase {
    const char* text;
    const char* status;  // host status afterwards; nullptr: unchanged
  };
  // The unchanged cases are text that is not JSON, a missing or non-string type, a known type
  // without its fields, an unknown type and an array in place of an object. An error without a
  // usable text still changes the status and shows "?".
  const JunkCase cases[] = {
      {"hello", nullptr},
      {R"({"x":1})", nullptr},
      {R"({"t":7})", nullptr},
      {R"({"t":"paired"})", nullptr},
      {R"({"t":"no_such_type","id":"1"})", nullptr},
      {"[\"t\",\"replaced\"]", nullptr},
      {R"({"t":"error"})", "Relay meldet: ?"},
      {R"({"t":"error","msg":["x"]})", "Relay meldet: ?"},
      {R"({"t":"error","msg":"Wartung"})", "Relay meldet: Wartung"},
  };
  // Numbering makes each marker text unique. Two cases in a row end in "Relay meldet: ?", and
  // without a fresh marker between them the second would match the status left by the first.
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string before = "Relay meldet: marke " + std::to_string(++marker);
    relay->send_text(host_connection(), R"({"t":"error","msg":"marke )" + std::to_string(marker) + R"("})");
    ASSERT_TRUE(eventually([&] { return state->host_status.get() == before; }));
    relay->send_text(host_connection(), c.text);
    if (c.status) {
      ASSERT_TRUE(eventually([&] { return state->host_status.get() == c.status; }));
      continue;
    }
    // A later message is still read, and the junk changed nothing on the way.
    std::string after = "Relay meldet: nach " + std::to_string(marker);
    relay->send_text(host_connection(), R"({"t":"error","msg":"nach )" + std::to_string(marker) + R"("})");
    ASSERT_TRUE(eventually([&] { return state->host_status.get() == after; }));
    EXPECT_TRUE(registered());
  }
  EXPECT_EQ(connections(), 1u);
  EXPECT_TRUE(registered());
  // None of the junk, the incomplete "paired" included, may reach the session handling.
  EXPECT_TRUE(log->snapshot().empty());

  // Registering again without an id clears the shown id, but the link stays up and the state stays
  // at 1.
  relay->send_text(host_connection(), R"({"t":"registered"})");
  ASSERT_TRUE(eventually([&] { return state->own_id.get().empty(); }));
  EXPECT_EQ(state->relay_state, 1);
  EXPECT_EQ(state->host_status.get(), "Bereit - warte auf Verbindungen");
  EXPECT_EQ(connections(), 1u);
}

TEST_F(HostLoopTest, HandsViewerEventsToTheSessionHandlingInOrder) {
  start();
  ASSERT_TRUE(eventually([&] { return registered(); }));
  // The time is taken before the counter, so the measured span cannot come out shorter than the
  // one in which the ticks were counted.
  auto ticking_from = SteadyClock::now();
  int ticks_before = log->ticks;
  test::LoopThread viewer_loop;
  {
    // The viewer lives only in this block; leaving it drops the connection, which is what produces
    // "peer_gone".
    test::RelayTestClient viewer(viewer_loop, relay->url());
    viewer.send_text(connect_text(state->own_id.get()));
    ASSERT_EQ(viewer.next_type(), "paired");
    viewer.send_binary({1, 2, 3});
    // An empty message is a message too: it must be handed over and echoed, not swallowed.
    viewer.send_binary({});
    viewer.send_binary(Bytes(5000, 0x10));
    EXPECT_EQ(viewer.next_binary(), (Bytes{1, 2, 3}));
    EXPECT_EQ(viewer.next_binary(), Bytes{});
    EXPECT_EQ(viewer.next_binary(), Bytes(5000, 0x10));
  }
  ASSERT_TRUE(eventually([&] { return log->has("peer_gone"); }));
  relay->close_links();
  ASSERT_TRUE(eventually([&] { return log->has("link_ended"); }));
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"incoming", "binary", "binary", "binary", "peer_gone",
                                                       "link_ended"}));
  {
    std::lock_guard guard(log->mutex);
    EXPECT_EQ(log->binaries, (std::vector<Bytes>{{1, 2, 3}, {}, Bytes(5000, 0x10)}));
  }
  ASSERT_TRUE(eventually([&] { return log->ticks - ticks_before >= 5; }));
  // The first of five ticks may come at once, but the other four need 200 ms each, which gives 4 x
  // 200 = 800 ms.
  EXPECT_GE(SteadyClock::now() - ticking_from, 800ms) << "ticks come faster than every 200 ms";
}

TEST_F(HostLoopTest, PlainRelayWithoutPermissionIsNeverContacted) {
  env.unset("TN_ALLOW_INSECURE_RELAY");
  start();
  ASSERT_TRUE(eventually([&] { return offline(); }));
  EXPECT_EQ(state->host_status.get(), "Offline - Relay nicht erreichbar");
  // Leaves time for a connection attempt under way to show up in the relay's records.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(connections(), 0u);
}

TEST_F(HostLoopTest, SecureRelayNeedsATrustedCertificate) {
  test::TestRelayOptions tls;
  tls.tls = true;
  relay = std::make_unique<TestRelay>(tls);
  env.unset("TN_ALLOW_INSECURE_RELAY");
  // The TLS relay already exists, so start() reuses it. Its certificate is not trusted yet, and
  // the failed handshake leaves no connection on record.
  start(true, tls);
  ASSERT_TRUE(eventually([&] { return offline(); }));
  EXPECT_EQ(state->host_status.get(), "Offline - Relay nicht erreichbar");
  EXPECT_EQ(connections(), 0u);
  // The first task must be gone before the environment changes and its state is replaced.
  loop.reset();

  env.set("TN_RELAY_CA", relay->ca_file().string());
  // A fresh state, so that nothing left from the refused attempt can satisfy the checks below.
  state = std::make_shared<SharedHostState>();
  state->relay_url = relay->url();
  start(true, tls);
  ASSERT_TRUE(eventually([&] { return registered(); }));
  EXPECT_EQ(state->own_id.get(), relay->id_for(identity));
}

}  // namespace
}  // namespace wl
