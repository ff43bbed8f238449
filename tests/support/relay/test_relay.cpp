/*
 * Runs a small relay on a loopback port, on a thread of its own, and records what clients do so
 * that tests can check it. The accept loop starts a reader per connection; after the WebSocket
 * handshake a writer joins it and drains that connection's queue. Text messages register hosts and
 * pair viewers with them, while binary messages go to the paired peer, delayed or slowed on
 * request. Connections and their fields belong to the relay's thread, so the public methods post
 * work to it; records and host tables are shared under a mutex. Ordinary HTTP requests go to the
 * web service, if one is set.
 */
#include "support/relay/test_relay.h"

#include <openssl/evp.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/relay/server_tls.h"
#include "support/webservice/web_session.h"

namespace wl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
namespace {
// Makes an awaited operation return its error code along with its result instead of throwing.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// A null pointer means the coroutine ended normally. An exception is rethrown inside a noexcept
// function, which terminates the process.
void ignore_failure(std::exception_ptr failure) noexcept {
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

// One entry of a connection's send queue. The default due time is the clock's epoch, long past, so
// such an entry can go out at once. The forwarded flag marks peer data, which the writer paces.
struct Outgoing {
  enum class Kind { Text, Binary, Close };
  Kind kind = Kind::Text;
  std::string data;
  SteadyClock::time_point due{};
  bool forwarded = false;
};

// The part of a connection that does not depend on the transport, so that the core can handle
// plain and TLS clients alike. Its fields have no lock and must be touched on the relay's thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Role { None, Host, Viewer };
  Connection(TestRelay::Core& core, int id, const asio::any_io_executor& executor)
      : core(core), id(id), wake(executor), pace(executor) {}
  virtual ~Connection() = default;

  virtual asio::awaitable<void> run() = 0;
  virtual void cancel_io() = 0;

  // Nothing is queued once the connection is muted or ended. Cancelling the timer wakes a sleeping
  // writer, which then looks at the queue again; a writer busy sending finds the entry on its next
  // round.
  void enqueue(Outgoing item, bool at_front = false) {
    if (muted || ended) return;
    if (at_front) queue.push_front(std::move(item));
    else queue.push_back(std::move(item));
    wake.cancel();
  }
  void enqueue_text(std::string text) { enqueue(Outgoing{Outgoing::Kind::Text, std::move(text), {}, false}); }

  TestRelay::Core& core;
  const int id;
  Role role = Role::None;
  std::string identity;
  std::string host_id;
  // Set on both ends by on_connect() and cleared on both by unpair(). Weak, so that two paired
  // connections do not keep each other alive.
  std::weak_ptr<Connection> peer;
  bool muted = false;
  bool ended = false;
  std::deque<Outgoing> queue;
  asio::steady_timer wake;
  asio::steady_timer pace;
};

// The relay's whole state and its protocol. The on_ handlers run one at a time on the relay's
// thread, so they change connections without locking and take the mutex just for the tables that
// tests read as well.
struct TestRelay::Core {
  std::unique_ptr<ServerTls> tls;  // outlives every connection that uses it
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  FakeWebService* web_service = nullptr;
  std::function<void(const std::string&, const std::string&, const std::string&)> on_register_hook;
  // Atomic because tests change these two settings while the relay's thread reads them.
  std::atomic<long long> forward_delay_ms{0};
  std::atomic<std::size_t> forward_rate{0};

  // Only on the relay's thread.
  std::map<int, std::shared_ptr<Connection>> connections;
  int next_connection = 1;

  // Shared with the test's threads.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RelayRecord> records;
  std::map<std::string, std::string> id_by_identity;
  std::set<std::string> ids_taken;
  std::map<std::string, int> hosts;  // connection by ID
  std::map<std::string, std::string> host_names;  // registered name by ID

  // The time is taken under the lock, so records are stored in time order. Waiters are notified
  // after the lock is released and can take it straight away.
  void record(int connection, RelayRecord::Kind kind, std::string data = {}, std::vector<std::string> headers = {}) {
    {
      std::lock_guard guard(mutex);
      records.push_back(RelayRecord{connection, kind, std::move(data), std::move(headers), SteadyClock::now()});
    }
    changed.notify_all();
  }

  std::map<std::string, std::string> online_hosts() const {
    std::lock_guard guard(mutex);
    return host_names;
  }

  // Gives an identity its nine-digit ID and remembers it, so asking again returns the same one.
  // The number comes from the first eight bytes of the SHA-256 digest: a value of 900000005 leaves
  // remainder 5 and gives 100000005. If that is taken, the next free number is used, wrapping from
  // 999999999 to 100000000. Locks the mutex itself, so callers must not hold it.
  std::string id_for(std::string_view identity) {
    std::lock_guard guard(mutex);
    if (auto found = id_by_identity.find(std::string(identity)); found != id_by_identity.end()) return found->second;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(identity.data(), identity.size(), digest, &size, EVP_sha256(), nullptr);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
    std::uint64_t number = 100000000 + value % 900000000;
    while (ids_taken.count(std::to_string(number))) number = number == 999999999 ? 100000000 : number + 1;
    std::string id = std::to_string(number);
    ids_taken.insert(id);
    id_by_identity[std::string(identity)] = id;
    return id;
  }

  // Only on the relay's thread.
  std::shared_ptr<Connection> host_by_id(const std::string& id) {
    int connection = 0;
    {
      std::lock_guard guard(mutex);
      auto found = hosts.find(id);
      if (found == hosts.end()) return nullptr;
      connection = found->second;
    }
    // The connection table belongs to this thread, so the lock is already released here.
    auto found = connections.find(connection);
    return found == connections.end() ? nullptr : found->second;
  }

  static std::string message(const char* type) { return nlohmann::json{{"t", type}}.dump(); }

  // Ends a pairing from either side. Only the other end is told, with "peer_gone"; without a live
  // peer nothing is sent.
  void unpair(Connection& conn) {
    auto peer = conn.peer.lock();
    conn.peer.reset();
    if (!peer) return;
    peer->peer.reset();
    peer->enqueue_text(message("peer_gone"));
  }

  // Registers a connection as host under the ID of its secret. A missing, non-text or empty secret
  // gets an error answer and changes nothing; a missing name is stored as empty.
  void on_register(Connection& conn, const nlohmann::json& request) {
    auto secret = request.find("secret");
    if (secret == request.end() || !secret->is_string() || secret->get<std::string>().empty()) {
      conn.enqueue_text(nlohmann::json{{"t", "error"}, {"msg", "invalid registration"}}.dump());
      return;
    }
    std::string id = id_for(secret->get<std::string>());
    // The same identity on a new connection takes over. The older one is told "replaced", its
    // viewer gets "peer_gone", and it stays connected without a role.
    if (auto older = host_by_id(id); older && older.get() != &conn) {
      older->enqueue_text(message("replaced"));
      unpair(*older);
      older->role = Connection::Role::None;
    }
    auto name = request.find("name");
    std::string shown = name != request.end() && name->is_string() ? name->get<std::string>() : std::string();
    {
      std::lock_guard guard(mutex);
      hosts[id] = conn.id;
      host_names[id] = shown;
    }
    conn.role = Connection::Role::Host;
    conn.identity = secret->get<std::string>();
    conn.host_id = id;
    // Runs on the relay's thread before the answer is queued, so its effects are in place when the
    // client reads "registered". It must not wait for other work on that thread.
    if (on_register_hook) on_register_hook(conn.identity, id, shown);
    conn.enqueue_text(nlohmann::json{{"t", "registered"}, {"id", id}}.dump());
  }

  void on_connect(Connection& conn, const nlohmann::json& request) {
    auto id = request.find("id");
    auto host = id != request.end() && id->is_string() ? host_by_id(id->get<std::string>()) : nullptr;
    // The role check catches a registered connection that has since become a viewer: it is still
    // in the host table but cannot be paired as a host.
    if (!host || host.get() == &conn || host->role != Connection::Role::Host) {
      conn.enqueue_text(nlohmann::json{{"t", "error"}, {"msg", "offline"}}.dump());
      return;
    }
    if (host->peer.lock()) {
      conn.enqueue_text(nlohmann::json{{"t", "error"}, {"msg", "busy"}}.dump());
      return;
    }
    // Any earlier pairing is dropped only now, so a refused request leaves it intact.
    unpair(conn);
    conn.role = Connection::Role::Viewer;
    conn.peer = host;
    host->peer = conn.shared_from_this();
    conn.enqueue_text(message("paired"));
    host->enqueue_text(message("incoming"));
  }

  // Records each message before acting on it, so a test sees even those that lead nowhere: binary
  // data without a peer, text that is not a JSON object, or unknown types.
  void on_message(Connection& conn, bool text, std::string data) {
    if (!text) {
      record(conn.id, RelayRecord::Kind::Binary, data);
      if (auto peer = conn.peer.lock()) {
        // The delay is fixed on arrival, so changing it affects later messages only. The queue
        // keeps its order: a message due at once still waits behind one due in 500 ms.
        auto due = SteadyClock::now() + std::chrono::milliseconds(forward_delay_ms.load());
        peer->enqueue(Outgoing{Outgoing::Kind::Binary, std::move(data), due, true});
      }
      return;
    }
    record(conn.id, RelayRecord::Kind::Text, data);
    // With exceptions switched off, bad JSON gives a discarded value, which fails the object check
    // below.
    nlohmann::json request = nlohmann::json::parse(data, nullptr, false);
    if (!request.is_object()) return;
    auto type = request.find("t");
    if (type == request.end() || !type->is_string()) return;
    if (*type == "host_register") on_register(conn, request);
    else if (*type == "connect") on_connect(conn, request);
    else if (*type == "bye") unpair(conn);
  }

  // Called by the reader when its connection is over, also when the handshake failed or a plain
  // HTTP request was served; such a connection has a Disconnected record without a Connected one.
  // Setting ended first stops further queueing and lets the writer leave its loop.
  void on_disconnected(Connection& conn) {
    if (conn.ended) return;
    conn.ended = true;
    conn.wake.cancel();
    record(conn.id, RelayRecord::Kind::Disconnected);
    unpair(conn);
    {
      std::lock_guard guard(mutex);
      // The entry may already belong to a successor. If connection 2 replaced connection 1, the
      // end of 1 finds 2 here and must leave the host listed.
      if (auto found = hosts.find(conn.host_id); found != hosts.end() && found->second == conn.id) {
        hosts.erase(found);
        host_names.erase(conn.host_id);
      }
    }
    // Drops the table's reference; the object lives on while run() or the writer holds its own.
    connections.erase(conn.id);
  }

  // Makes the connections present now go quiet without closing them. They stay in the table, which
  // keeps their sockets open; clients that connect later are served as usual.
  void mute_all() {
    for (auto& [id, conn] : connections) {
      conn->muted = true;
      conn->queue.clear();
      conn->wake.cancel();
      conn->cancel_io();
    }
  }

  // The close goes to the front of the queue and overtakes waiting messages, which are then never
  // sent, since the writer stops after it.
  void close_all() {
    for (auto& [id, conn] : connections) {
      if (!conn->muted) conn->enqueue(Outgoing{Outgoing::Kind::Close, {}, {}, false}, true);
    }
  }

  asio::awaitable<void> accept_loop();
};

namespace {

// A connection over one concrete transport: Next is either the plain TCP stream or the TLS stream
// around it. run() is the reader and write_loop() the writer, both on the relay's thread.
template <class Next>
class WsConnection final : public Connection {
 public:
  WsConnection(TestRelay::Core& core, int id, tcp::socket socket, asio::ssl::context* tls)
      : Connection(core, id, socket.get_executor()), ws_(make_stream(std::move(socket), tls)) {}

  asio::awaitable<void> run() override {
    // Keeps the object alive after on_disconnected() has removed it from the table.
    auto self = shared_from_this();
    if (!co_await open()) {
      core.on_disconnected(*this);
      co_return;
    }
    // Beast calls this during a read and answers pings by itself, so here they are just recorded.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) core.record(id, RelayRecord::Kind::Ping);
    });
    // Started after the handshake, because nothing may be written before it. A close queued
    // earlier waits until then.
    asio::co_spawn(ws_.get_executor(), write_loop(self), ignore_failure);
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_.async_read(buffer, as_result);
      // Checked before the error code: mute_all() cancels the read, and that error would otherwise
      // be recorded as a disconnect.
      if (muted) co_return;  // silent: the connection stays open, unread, until the relay stops
      if (ec) break;
      core.on_message(*this, ws_.got_text(), beast::buffers_to_string(buffer.data()));
    }
    core.on_disconnected(*this);
  }

  void cancel_io() override {
    // Cancels pending operations but leaves the socket open, so the client sees silence rather
    // than a closed connection.
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().cancel(ignored);
  }

 private:
  static constexpr bool is_tls = !std::is_same_v<Next, beast::tcp_stream>;

  static websocket::stream<Next> make_stream(tcp::socket socket, asio::ssl::context* tls) {
    if constexpr (is_tls) return websocket::stream<Next>(std::move(socket), *tls);
    else return websocket::stream<Next>(std::move(socket));
  }

  // Does the TLS handshake if needed and reads one HTTP request. Returns true only for an accepted
  // WebSocket; after a plain request has been served it returns false, and the caller ends the
  // connection.
  asio::awaitable<bool> open() {
    if constexpr (is_tls) {
      auto [ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server, as_result);
      if (ec) co_return false;
    }
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(web_detail::request_body_limit);
    auto [read_error, size] = co_await http::async_read(ws_.next_layer(), buffer, parser, as_result);
    if (read_error) co_return false;
    http::request<http::string_body> request = parser.release();
    if (!websocket::is_upgrade(request)) {
      if (core.web_service) co_await web_detail::serve_http(*core.web_service, ws_.next_layer(), buffer, std::move(request), is_tls);
      co_return false;
    }
    // Keeps header names without their values, in lower case, so tests can compare them without
    // regard to spelling.
    std::vector<std::string> headers;
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers.push_back(name);
    }
    auto [accept_error] = co_await ws_.async_accept(request, as_result);
    if (accept_error) co_return false;
    core.record(id, RelayRecord::Kind::Connected, std::string(request.target()), std::move(headers));
    co_return true;
  }

  // The one place that sends messages, so two writes never overlap on the stream. The self
  // argument holds the connection for as long as this coroutine runs.
  asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<Connection> self) {
    while (!ended && !muted) {
      if (queue.empty() || queue.front().due > SteadyClock::now()) {
        // An empty queue sleeps with no real deadline until enqueue() cancels the timer; otherwise
        // the sleep ends when the first entry is due. Either way the loop checks everything
        // afresh.
        wake.expires_at(queue.empty() ? SteadyClock::time_point::max() : queue.front().due);
        co_await wake.async_wait(as_result);
        continue;
      }
      Outgoing item = std::move(queue.front());
      queue.pop_front();
      boost::system::error_code ec;
      if (item.kind == Outgoing::Kind::Close) {
        std::tie(ec) = co_await ws_.async_close(websocket::close_code::normal, as_result);
        co_return;
      }
      ws_.text(item.kind == Outgoing::Kind::Text);
      std::size_t written = 0;
      std::tie(ec, written) = co_await ws_.async_write(asio::buffer(item.data), as_result);
      if (ec) co_return;
      std::size_t rate = core.forward_rate.load();
      if (item.forwarded && rate > 0) {
        // Pauses for as long as the data would take at the set rate: 12000 bytes at 24000 bytes
        // per second give 500000 microseconds. The relay's own text messages are not paced, but
        // they wait behind a pause already begun.
        pace.expires_after(std::chrono::microseconds(item.data.size() * 1000000 / rate));
        co_await pace.async_wait(as_result);
      }
    }
  }

  websocket::stream<Next> ws_;
};

}  // namespace

asio::awaitable<void> TestRelay::Core::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_result);
    if (ec) {
      // A closed acceptor ends the loop; after other errors it keeps accepting.
      if (!acceptor.is_open()) co_return;
      continue;
    }
    // Numbers start at 1 and are not reused, so a number in a record stays unambiguous for the
    // relay's lifetime.
    int id = next_connection++;
    std::shared_ptr<Connection> conn;
    if (tls) conn = std::make_shared<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(*this, id, std::move(socket), &tls->context);
    else conn = std::make_shared<WsConnection<beast::tcp_stream>>(*this, id, std::move(socket), nullptr);
    // Stored before the coroutine starts, because run() is called on a bare pointer and takes its
    // own reference only once it runs.
    connections[id] = conn;
    asio::co_spawn(io, conn->run(), ignore_failure);
  }
}

// The options are set before the thread starts, so they need no lock here. Port 0 lets the system
// pick a free port, and the socket already listens when the constructor returns, so port() is
// valid and clients can connect at once.
TestRelay::TestRelay(TestRelayOptions options) : core_(std::make_shared<Core>()) {
  core_->web_service = options.web_service;
  core_->on_register_hook = std::move(options.on_register);
  if (core_->web_service) core_->web_service->set_online_source([core = core_.get()] { return core->online_hosts(); });
  if (options.tls) core_->tls = std::make_unique<ServerTls>(options.certificate_names, "wl_test_relay_");
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  core_->acceptor.open(endpoint.protocol());
  core_->acceptor.bind(endpoint);
  core_->acceptor.listen();
  asio::co_spawn(core_->io, core_->accept_loop(), ignore_failure);
  core_->thread = std::thread([core = core_.get()] { core->io.run(); });
}

// The web service lets go of its callback into the core first. The acceptor is then closed on its
// own thread, and the connections are cleared after the join, when no other thread can use them.
TestRelay::~TestRelay() {
  if (core_->web_service) core_->web_service->set_online_source(nullptr);
  asio::post(core_->io, [core = core_.get()] {
    boost::system::error_code ignored;
    core->acceptor.close(ignored);
    core->io.stop();
  });
  core_->thread.join();
  core_->connections.clear();
}

std::uint16_t TestRelay::port() const { return core_->acceptor.local_endpoint().port(); }

std::string TestRelay::url(std::string_view path) const {
  return std::string(core_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::filesystem::path TestRelay::ca_file() const { return core_->tls ? core_->tls->ca_file : std::filesystem::path(); }

void TestRelay::go_silent() {
  asio::post(core_->io, [core = core_.get()] { core->mute_all(); });
}

void TestRelay::close_links() {
  asio::post(core_->io, [core = core_.get()] { core->close_all(); });
}

// A number that is unknown or already disconnected is ignored.
void TestRelay::close_link(int connection) {
  asio::post(core_->io, [core = core_.get(), connection] {
    auto found = core->connections.find(connection);
    if (found != core->connections.end() && !found->second->muted) {
      found->second->enqueue(Outgoing{Outgoing::Kind::Close, {}, {}, false}, true);
    }
  });
}

void TestRelay::set_forward_delay(std::chrono::milliseconds delay) { core_->forward_delay_ms = delay.count(); }

// Zero switches pacing off.
void TestRelay::set_forward_rate(std::size_t bytes_per_second) { core_->forward_rate = bytes_per_second; }

void TestRelay::send_text(int connection, std::string text) {
  asio::post(core_->io, [core = core_.get(), connection, text = std::move(text)]() mutable {
    if (auto found = core->connections.find(connection); found != core->connections.end()) {
      found->second->enqueue_text(std::move(text));
    }
  });
}

// Waits until the relay's thread has made the swap, so it must not be called on that thread, for
// instance from the register hook. Null leaves the relay without a web service.
void TestRelay::serve_web(FakeWebService* service) {
  if (core_->web_service) core_->web_service->set_online_source(nullptr);
  std::promise<void> swapped;
  asio::post(core_->io, [core = core_.get(), service, &swapped] {
    core->web_service = service;
    swapped.set_value();
  });
  swapped.get_future().wait();
  if (service) service->set_online_source([core = core_.get()] { return core->online_hosts(); });
}

std::vector<RelayRecord> TestRelay::records() const {
  std::lock_guard guard(core_->mutex);
  return core_->records;
}

// The condition sees all records since the start, so it may hold at once. It runs with the mutex
// held and must not call back into methods that lock it, such as records() or id_for().
bool TestRelay::wait_for(const std::function<bool(const std::vector<RelayRecord>&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout, [&] { return done(core_->records); });
}

std::optional<int> TestRelay::host_connection(std::string_view identity) const {
  // Done before locking, since id_for() takes the same mutex. An identity not seen before is given
  // an ID here, and the result is then empty.
  std::string id = core_->id_for(identity);
  std::lock_guard guard(core_->mutex);
  auto found = core_->hosts.find(id);
  if (found == core_->hosts.end()) return std::nullopt;
  return found->second;
}

std::string TestRelay::id_for(std::string_view identity) const { return core_->id_for(identity); }

std::map<std::string, std::string> TestRelay::online_hosts() const { return core_->online_hosts(); }

}  // namespace wl::test
