/*
 * Runs one meeting session over a WebSocket, from the address text to the final Getrennt event.
 * The session resolves and orders the addresses, tries them in turn, sends the join and then
 * enters a loop fed by two helper coroutines, one reading frames and one taking commands. They
 * meet in a shared Inbox whose timer serves as the wake-up signal, and only the loop writes data
 * messages. Since the helpers use the stream and the command queue by reference, the loop waits
 * for both to finish before it returns.
 */
#include "meetsig/signalling_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <random>
#include <sstream>

#include "meetsig/signal_dispatch.h"
#include "meetsig/signal_tls.h"

namespace wl {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
// Makes awaited operations return their error code in a tuple instead of throwing, so callers
// unpack it with structured bindings.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The mask keeps the upper four bits of the second byte, so after 172 the values 16 to 31 match:
// 31 masks to 16, while 32 stays 32.
bool is_private_or_loopback(const asio::ip::address_v4& v4) {
  auto b = v4.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) || b[0] == 127;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;  // IPv6 in brackets
  return out.str();
}

// Expects an address whose scheme has already been accepted; without "://" the offset would be
// meaningless. The result includes a query if there is one, and is "/" when nothing follows the
// host.
std::string path_of(const std::string& address) {
  std::size_t scheme_end = address.find("://") + 3;
  std::size_t slash = address.find('/', scheme_end);
  return slash == std::string::npos ? "/" : address.substr(slash);
}

// Host and port exactly as written, under the same precondition as path_of.
std::string authority_of(const std::string& address) {
  std::size_t scheme_end = address.find("://") + 3;
  std::size_t slash = address.find('/', scheme_end);
  return address.substr(scheme_end, slash == std::string::npos ? std::string::npos : slash - scheme_end);
}

// A WebSocket close and a plain end of the stream both count as orderly; any other read failure is
// reported as an error.
bool is_normal_end(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream;
}

// The one read failure a server can cause on purpose gets a text of our own; the rest keep the library's.
std::string read_error_text(const boost::system::error_code& ec) {
  if (ec == websocket::error::message_too_big) {
    return "Nachricht des Servers zu gross (mehr als " + std::to_string(kLargestSignalMessage) + " Bytes)";
  }
  return ec.message();
}

// Incoming frames and commands wait here for the main loop, which handles one thing at a time.
struct Inbox {
  // Held through a shared_ptr by the loop and both helpers. It has no lock, so all three must run
  // on an executor that doesn't run them at the same time.
  explicit Inbox(const asio::any_io_executor& executor) : wake(executor) {}
  // Used as a condition variable: cancelling it ends the loop's wait early, and its expiry ends it
  // when the next ping is due.
  asio::steady_timer wake;
  std::deque<std::string> texts;
  bool stream_ended = false;
  std::optional<std::string> read_error;
  std::deque<MeetCommand> commands;
  bool commands_closed = false;
  // Counts the helpers that may still touch the stream or the command queue; finish_loop returns
  // only when it is zero.
  int helpers_running = 0;

  // Wakes only a wait already in progress and leaves no mark otherwise. Change the queues or flags
  // first, then notify; the loop looks at them before it sleeps.
  void notify() { wake.cancel(); }
};

template <class Ws>
asio::awaitable<void> read_frames(Ws& ws, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    // A fresh buffer per message, so nothing of the previous one is left in front of the next.
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws.async_read(buffer, as_result);
    if (ec) {
      // Recorded rather than acted on: the loop first works through the frames that arrived
      // earlier.
      if (is_normal_end(ec)) inbox->stream_ended = true;
      else inbox->read_error = read_error_text(ec);
      break;
    }
    // Binary messages are read and discarded.
    if (ws.got_text()) inbox->texts.push_back(beast::buffers_to_string(buffer.data()));
    inbox->notify();
  }
  // The last use of the stream lies behind this point. The count drops before the notification, so
  // a waiting finish_loop sees the new value.
  --inbox->helpers_running;
  inbox->notify();
}

asio::awaitable<void> take_commands(QueueReceiver<MeetCommand>& commands, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    // An empty result means that the queue has been closed, either from outside or by finish_loop.
    auto command = co_await commands.next();
    if (!command) break;
    inbox->commands.push_back(std::move(*command));
    inbox->notify();
  }
  inbox->commands_closed = true;
  --inbox->helpers_running;
  inbox->notify();
}

template <class Ws>
asio::awaitable<Status> send_text(Ws& ws, const json& message) {
  // Lives in the coroutine frame until the write completes, because asio::buffer refers to the
  // text without copying it. Beast allows one write at a time, which holds because the session
  // awaits each send before starting another.
  const std::string text = encode_signal_message(message);
  ws.text(true);
  auto [ec, written] = co_await ws.async_write(asio::buffer(text), as_result);
  if (ec) co_return fail(ec.message());
  co_return Status{};
}

template <class Ws>
asio::awaitable<void> send_close(Ws& ws, std::chrono::milliseconds limit) {
  // Bounded: a server that vanished unnoticed never answers the close, and the close waits for
  // the outstanding read, which has no limit of its own. Closing the socket ends both.
  asio::steady_timer guard(ws.get_executor(), limit);
  guard.async_wait([&ws](boost::system::error_code ec) {
    // The timer also completes when it is cancelled, then with an error; only a real expiry closes
    // the socket.
    if (!ec) beast::get_lowest_layer(ws).close();
  });
  const websocket::close_reason no_reason;
  co_await ws.async_close(no_reason, as_result);
  // Stops the timer once the close has completed, so it no longer acts on the socket.
  guard.cancel();
}

// What the main loop does next; sources are checked in a random order so that none starves.
enum class Source { Frame, Command, Tick };

// Stops the helpers (queue closed, socket shut) and waits until both have let go of the stream.
template <class Ws>
asio::awaitable<Status> finish_loop(Ws& ws, SignallingInputs& in, Inbox& inbox, Status result) {
  // Ends take_commands, while shutting the socket below ends the pending read. Without both steps
  // the wait for the helpers would not finish.
  in.commands.close();
  // Errors are ignored, since the socket may already be closed by the server or by send_close.
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws).socket().close(ignored);
  while (inbox.helpers_running > 0) {
    // A helper's notification normally ends this wait; the one-second limit has the count looked
    // at again in any case.
    inbox.wake.expires_after(std::chrono::seconds(1));
    co_await inbox.wake.async_wait(as_result);
  }
  co_return result;
}

template <class Ws>
asio::awaitable<Status> joined_loop(Ws& ws, SignallingInputs& in) {
  auto executor = co_await asio::this_coro::executor;
  auto inbox = std::make_shared<Inbox>(executor);
  // Set before the helpers start, as each of them counts itself down when it ends.
  inbox->helpers_running = 2;
  asio::co_spawn(executor, read_frames(ws, inbox), asio::detached);
  asio::co_spawn(executor, take_commands(in.commands, inbox), asio::detached);
  auto next_ping = SteadyClock::now() + in.timing.ping_interval;
  std::minstd_rand order{std::random_device{}()};

  for (;;) {
    bool frame_ready = !inbox->texts.empty();
    bool command_ready = !inbox->commands.empty();
    bool tick_ready = SteadyClock::now() >= next_ping;
    std::optional<Source> chosen;
    // Picks where the round of three begins. A start of 2 checks Tick, then Frame, then Command;
    // the first ready source wins and just one item is handled per pass.
    int start = static_cast<int>(order() % 3);
    for (int i = 0; i < 3 && !chosen; ++i) {
      auto source = static_cast<Source>((start + i) % 3);
      if ((source == Source::Frame && frame_ready) || (source == Source::Command && command_ready) ||
          (source == Source::Tick && tick_ready)) {
        chosen = source;
      }
    }
    // Failures and the end of the stream count only once nothing is left to handle. A "kicked"
    // message followed at once by a close is therefore still dispatched.
    if (!chosen) {
      if (inbox->read_error) {
        const Status broken = fail("Verbindung: " + *inbox->read_error);
        co_return co_await finish_loop(ws, in, *inbox, broken);
      }
      // A closed command queue ends the session in the same orderly way as a closed stream.
      if (inbox->stream_ended || inbox->commands_closed) {
        const Status orderly;
        co_return co_await finish_loop(ws, in, *inbox, orderly);
      }
      // Sleeps until the next ping at the latest. Nothing suspends between the checks above and
      // this wait, so a helper on the same thread cannot add something unnoticed in between.
      inbox->wake.expires_at(next_ping);
      co_await inbox->wake.async_wait(as_result);
      continue;
    }
    if (*chosen == Source::Tick) {
      // Advances from the due time, not from now, so delays don't add up: with a 10-second
      // interval, a ping due at 10 and sent at 12 is followed by one due at 20.
      next_ping += in.timing.ping_interval;
      const json ping{{"t", "ping"}, {"nonce", 1}};
      if (auto sent = co_await send_text(ws, ping); !sent) co_return co_await finish_loop(ws, in, *inbox, sent);
      continue;
    }
    if (*chosen == Source::Frame) {
      std::string text = std::move(inbox->texts.front());
      inbox->texts.pop_front();
      auto message = parse_bounded_json(text);
      if (!message) continue;  // not JSON: skipped without a trace
      // True means that the participation is over. The close is sent first and the result is a
      // success, since the server ended things in an orderly way.
      if (dispatch_signal_message(*message, *in.events, *in.state)) {
        co_await send_close(ws, in.timing.handshake_limit);
        const Status over;
        co_return co_await finish_loop(ws, in, *inbox, over);
      }
      continue;
    }
    MeetCommand command = std::move(inbox->commands.front());
    inbox->commands.pop_front();
    const json message = command_message(command);
    // A failed send is ignored here because the session ends either way, and the result counts as
    // orderly.
    if (std::holds_alternative<meet_command::Leave>(command)) {
      (void)co_await send_text(ws, message);
      co_await send_close(ws, in.timing.handshake_limit);
      const Status left;
      co_return co_await finish_loop(ws, in, *inbox, left);
    }
    if (auto sent = co_await send_text(ws, message); !sent) co_return co_await finish_loop(ws, in, *inbox, sent);
  }
}

// Needs a stream with the WebSocket upgrade already done. A failed join can return directly, as no
// helper is running yet.
template <class Ws>
asio::awaitable<Status> join_and_run(Ws& ws, SignallingInputs& in) {
  // Set before the first read; a larger message makes the read fail with message_too_big, which
  // gets its own error text.
  ws.read_message_max(kLargestSignalMessage);
  in.state->with([](Zustand& s) { s.verbunden = true; });
  const json join = join_message(in);
  if (auto sent = co_await send_text(ws, join); !sent) co_return sent;
  co_return co_await joined_loop(ws, in);
}

// One attempt on one address: TCP (bounded), TCP_NODELAY, then TLS and the upgrade (bounded together).
// Empty on success; otherwise the attempt's failure text.
template <class Ws>
asio::awaitable<std::optional<std::string>> open_on(Ws& ws, const tcp::endpoint& endpoint, const SignalAddress& address,
                                                    const std::string& full, const SignallingTiming& timing) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  // The stream's own timer bounds the connect and reports beast::error::timeout, which gets a text
  // of its own below.
  tcp_layer.expires_after(timing.connect_limit);
  auto [connect_error] = co_await tcp_layer.async_connect(endpoint, as_result);
  if (connect_error == beast::error::timeout) co_return endpoint_text(endpoint) + " : keine Antwort";
  if (connect_error) co_return endpoint_text(endpoint) + " : " + connect_error.message();
  boost::system::error_code ignored;
  // Failure to set the option is ignored; the connection works without it.
  tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
  // Set once for both steps, so a slow TLS handshake leaves less time for the upgrade.
  tcp_layer.expires_after(timing.handshake_limit);
  // Decided at compile time: a plain stream has no TLS layer, and the calls inside would not
  // compile for it.
  if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
    // Has to come before the handshake, which sends the server name and checks the certificate
    // against it.
    if (auto named = set_meeting_server_name(ws.next_layer().native_handle(), address.host); !named) {
      co_return endpoint_text(endpoint) + " : " + named.error_text();
    }
    auto [tls_error] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, as_result);
    if (tls_error) co_return endpoint_text(endpoint) + " : " + tls_error.message();
  }
  // Only the standard upgrade headers: no user agent, subprotocol, origin or credentials.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  const std::string host_header = authority_of(full);
  const std::string target = path_of(full);
  auto [upgrade_error] = co_await ws.async_handshake(host_header, target, as_result);
  if (upgrade_error) co_return endpoint_text(endpoint) + " : " + upgrade_error.message();
  // Lifts the limit after the upgrade; otherwise it would still be running and cut off the
  // session's long waits for frames.
  tcp_layer.expires_never();
  co_return std::nullopt;
}

// Two cycles over the list with a pause between; runs the session on the first stream that opens.
template <class Ws, class MakeStream>
asio::awaitable<Status> connect_and_run(const std::vector<tcp::endpoint>& endpoints, const SignalAddress& address,
                                        SignallingInputs& in, const MakeStream& make_stream) {
  auto executor = co_await asio::this_coro::executor;
  std::string last_failure;
  // With three addresses this makes at most six attempts, and the pause comes only between the two
  // rounds.
  for (int cycle = 0; cycle < 2; ++cycle) {
    if (cycle == 1) {
      asio::steady_timer pause(executor, in.timing.retry_pause);
      co_await pause.async_wait(as_result);
    }
    for (const auto& endpoint : endpoints) {
      // Each attempt gets a new stream, so nothing of a failed connect or handshake carries over.
      std::unique_ptr<Ws> ws = make_stream(executor);
      auto failure = co_await open_on(*ws, endpoint, address, in.address, in.timing);
      // The first stream that opens decides the outcome: its session's status is returned even if
      // it is a failure, and no further address is tried.
      if (!failure) co_return co_await join_and_run(*ws, in);
      last_failure = *failure;
    }
  }
  // Names only the most recent failure; earlier ones are overwritten.
  co_return fail("keine Verbindung zu " + address.host + " (" + last_failure + ")");
}

}  // namespace

Result<SignalAddress> parse_signal_address(const std::string& address) {
  SignalAddress parsed;
  // The scheme sets both the TLS flag and the port used when the address names none: 443 for wss,
  // 80 for ws.
  if (address.rfind("wss://", 0) == 0) parsed = SignalAddress{true, {}, 443};
  else if (address.rfind("ws://", 0) == 0) parsed = SignalAddress{false, {}, 80};
  else return fail("Adresse ohne Schema: " + address);
  std::string authority = authority_of(address);
  std::size_t colon = authority.rfind(':');
  // Only digits after the last colon are taken as a port: "meet:8443" gives host "meet" and port
  // 8443. Otherwise the whole text stays the host with the scheme's port.
  if (colon != std::string::npos &&
      std::all_of(authority.begin() + colon + 1, authority.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::string digits = authority.substr(colon + 1);
    parsed.host = authority.substr(0, colon);
    // Limiting the length to five digits first keeps stoul from overflowing; 70000 passes the
    // length test but fails the range.
    bool in_range = !digits.empty() && digits.size() <= 5 && std::stoul(digits) <= 65535;
    parsed.port = in_range ? static_cast<std::uint16_t>(std::stoul(digits)) : 443;
  } else {
    parsed.host = authority;
  }
  return parsed;
}

// Public IPv4 addresses come first, then IPv6, private and loopback ones. The stable sort keeps
// the resolver's order within each group: IPv6 A, public B, private C, public D become B, D, A, C.
void sort_addresses_by_preference(std::vector<tcp::endpoint>& addresses) {
  auto later = [](const tcp::endpoint& e) {
    // The order of the tests matters, because to_v4 throws for an IPv6 address.
    return e.address().is_v6() || is_private_or_loopback(e.address().to_v4());
  };
  std::stable_sort(addresses.begin(), addresses.end(),
                   [&](const tcp::endpoint& a, const tcp::endpoint& b) { return !later(a) && later(b); });
}


// The "v" key is not set here; the encoder adds it to each outgoing object.
json join_message(const SignallingInputs& in) {
  return json{{"t", "join"},     {"room", in.room}, {"name", in.name}, {"pass", in.password},
              {"tnid", in.program_number},
              {"caps", json{{"codecs", json::array()}, {"e2e", in.e2e}, {"simulcast", false}}}};
}

json command_message(const MeetCommand& command) {
  namespace mc = meet_command;
  // A missing peer is sent as an explicit null, so the key is present either way.
  auto peer_value = [](const std::optional<std::uint64_t>& peer) { return peer ? json(*peer) : json(nullptr); };
  struct Build {
    // Refers to the local lambda above, so a Build must not outlive this call.
    decltype(peer_value)& peer;
    json operator()(const mc::Chat& c) const { return {{"t", "chat"}, {"text", c.text}}; }
    json operator()(const mc::Typing& c) const { return {{"t", "typing"}, {"on", c.on}}; }
    json operator()(const mc::Hand& c) const { return {{"t", "hand"}, {"on", c.on}}; }
    json operator()(const mc::Mute& c) const { return {{"t", "mute"}, {"kind", c.kind}, {"on", c.on}}; }
    json operator()(const mc::Lobby& c) const { return {{"t", "lobby"}, {"action", c.action}, {"peer", peer(c.peer)}}; }
    json operator()(const mc::HostAction& c) const {
      return {{"t", "host-action"}, {"action", c.action}, {"peer", peer(c.peer)}};
    }
    json operator()(const mc::Screen& c) const { return {{"t", "screen"}, {"on", c.on}}; }
    json operator()(const mc::Remote& c) const {
      std::string digits;
      // Strips spaces and other separators: "123 456" is sent as "123456". When remote is off
      // nothing is copied and the text stays empty.
      if (c.on) std::copy_if(c.program_number.begin(), c.program_number.end(), std::back_inserter(digits),
                             [](char ch) { return ch >= '0' && ch <= '9'; });
      return {{"t", "remote"}, {"on", c.on}, {"tnid", digits}};
    }
    json operator()(const mc::Raw& c) const { return c.message; }
    json operator()(const mc::Leave&) const { return {{"t", "leave"}}; }
  };
  return std::visit(Build{peer_value}, command);
}

// Holds the inputs by reference across its suspensions, so the caller has to keep them alive until
// the task completes.
asio::awaitable<Status> meeting_signalling_task(SignallingInputs& in) {
  auto address = parse_signal_address(in.address);
  if (!address) co_return address.error();
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
  const std::string port = std::to_string(address->port);
  auto [resolve_error, results] =
      co_await resolver.async_resolve(address->host, port, tcp::resolver::numeric_service, as_result);
  if (resolve_error) co_return fail(resolve_error.message());
  // Copied out of the resolver's result, which can't be reordered in place.
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) co_return fail("Name " + address->host + " liefert keine Adresse");
  sort_addresses_by_preference(endpoints);

  // Plain connections leave before any TLS setup, so a broken certificate file doesn't affect
  // them.
  if (!address->tls) {
    using Ws = websocket::stream<beast::tcp_stream>;
    const auto make_stream = [](const asio::any_io_executor& ex) { return std::make_unique<Ws>(ex); };
    co_return co_await connect_and_run<Ws>(endpoints, *address, in, make_stream);
  }
  // Built once and shared by the attempts; a failure here ends the session before the first
  // connect.
  auto tls = make_meeting_tls_context();
  if (!tls) co_return tls.error();
  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice, and this one holds
  // a share of the TLS context.
  const auto make_stream = [context = *tls](const asio::any_io_executor& ex) {
    return std::make_unique<Ws>(ex, *context);
  };
  co_return co_await connect_and_run<Ws>(endpoints, *address, in, make_stream);
}

// Takes the inputs by value, which keeps them in this coroutine's frame for as long as the session
// below refers to them.
asio::awaitable<void> run_signalling_session(SignallingInputs inputs) {
  Status result = co_await meeting_signalling_task(inputs);
  inputs.commands.close();  // commands sent from now on fail; queued ones are dropped
  std::string cause = result ? std::string() : result.error_text();
  // The state changes before the event goes out, so whoever receives Getrennt already reads
  // verbunden as false. After a success the earlier letzter_fehler is kept.
  inputs.state->with([&](Zustand& s) {
    s.verbunden = false;
    if (!result) s.letzter_fehler = cause;
  });
  inputs.events->send(meet_event::Getrennt{cause});
}

}  // namespace wl
