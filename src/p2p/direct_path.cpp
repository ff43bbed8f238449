/*
 * Finds, watches and uses a direct UDP path through two loops that share one DirectPath. The probe
 * loop sends timestamps to the candidates; the receive loop answers the peer's probes, and an
 * answer to an own probe marks the path as direct and gives the round trip. From then on the probe
 * loop watches last_received and falls back to searching after too long a silence. Picture
 * fragments are joined in the receive loop and, on the viewer, decoded and handed over.
 */
#include "p2p/direct_path.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/env.h"
#include "datafiles/folders.h"
#include "p2p/inner_packet.h"
#include "p2p/stun_probe.h"
#include "p2p/udp_wait.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;
// Errors arrive as the first tuple value instead of as exceptions.
constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Larger than the biggest UDP payload, so a datagram is never cut off.
constexpr std::size_t kReceiveBufferSize = 65536;
// Kernel buffers big enough for the burst of fragments of one large picture.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// With 25 waits of at most 200 ms each, one datagram holds its sender up for about 5 seconds at
// most.
constexpr std::chrono::milliseconds kSendRoomWait{200};
constexpr int kSendRoomWaits = 25;
constexpr std::chrono::milliseconds kAfterReceiveError{10};

void widen_socket_buffers(udp::socket& socket) {
  const int fd = socket.native_handle();
  const int size = kSocketBufferBytes;
  // The forced forms pass the system-wide cap where the process may; otherwise take what the cap allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

// The whole text must be digits: "80x" stops before the end and is refused, as is "". 65536 still
// fits `unsigned`, so the range test catches it before the cast.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<udp::endpoint> parse_socket_address(const std::string& text) {
  std::string host;
  std::string_view port;
  // For "[x]:80" the "]:" is found at 2, so the host is the 1 character from index 1 and the port
  // starts at index 4.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = std::string_view(text).substr(close + 2);
  } else {
    auto colon = text.find(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the address.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = std::string_view(text).substr(colon + 1);
  }
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(host, error);
  auto number = parse_port(port);
  if (error || !number || *number == 0) return std::nullopt;
  // Brackets must hold IPv6 and the bare form IPv4. An empty text has already been refused for its
  // missing colon, so front() has a character to read.
  if (text.front() == '[' ? !address.is_v6() : !address.is_v4()) return std::nullopt;
  return udp::endpoint(address, *number);
}

boost::asio::awaitable<void> pause_for(Clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(use_tuple);
}

// The send buffer is full: wait until it has room, at most a short while.
boost::asio::awaitable<void> wait_for_send_room(udp::socket& socket) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Whichever wait ends first cancels the other. The result is not needed, because the caller
  // simply tries to send again.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kSendRoomWait);
  co_await (socket.async_wait(udp::socket::wait_write, use_tuple) || timer.async_wait(use_tuple));
}

// The host reports through its sink, which also sets direct_active; the viewer has no status line
// here and sets only the flag.
void announce(DirectPath& path, SharedHostState& shared, SessionRole role, const DirectStatusSink& sink, bool direct) {
  if (role == SessionRole::host) {
    if (sink) sink(direct, direct ? path.rtt_ms.load() : 0);
  } else {
    shared.direct_active = direct;
  }
}

// The viewer's key-frame request after a lost picture; at most one outstanding.
void request_key_frame(const ViewerHandOver& viewer) {
  // exchange returns the old value, so only the caller that turns the flag from false to true
  // sends a request. The flag is not cleared here.
  if (!viewer.key_frame_flag->exchange(true)) viewer.shared->send_to_session(WireMessage{wire::KeyFrameRequest{}});
}

// Bytes are counted before decoding, so a message that turns out not to be a picture still counts.
void hand_over(const ViewerHandOver& viewer, Bytes message) {
  viewer.shared->bytes_received += message.size();
  auto decoded = decode_wire_message(message);
  if (!decoded) return;
  // `picture` points into `decoded`, which must stay alive until the access unit has been moved
  // out.
  auto* picture = decoded->get_if<wire::H264Picture>();
  if (!picture) return;
  viewer.shared->direct_units += 1;
  viewer.submit_picture(picture->width, picture->height, picture->key_frame, std::move(picture->access_unit));
}

// The value goes back unchanged, because only the prober's own clock can make sense of it. A probe
// shows just that the peer's packets get here, so it may set the peer but does not mark the path
// as direct.
void take_probe(DirectPath& path, std::span<const std::uint8_t> plaintext, const udp::endpoint& from) {
  send_probe(path, from, kInnerAnswer, probe_value(plaintext));
  path.peer.with([&](std::optional<udp::endpoint>& peer) {
    if (peer) return;
    append_capture_log("p2p: Gegenstelle antwortet von " + endpoint_text(from));
    peer = from;
  });
}

// The echoed value is this side's own now_millis() from sending: sent at 1200 and answered at 1235
// gives 35 ms. A value later than now gives 0 instead of wrapping around to a huge number.
void take_answer(DirectPath& path, std::span<const std::uint8_t> plaintext, const udp::endpoint& from) {
  const std::uint64_t echoed = probe_value(plaintext);
  const std::uint64_t now = path.now_millis();
  const std::uint64_t rtt = now >= echoed ? now - echoed : 0;
  path.rtt_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(rtt, UINT32_MAX));
  path.peer.with([&](std::optional<udp::endpoint>& peer) {
    if (!peer) peer = from;
  });
  // Later answers refresh rtt_ms, but only the one that turns the flag on writes the log line.
  if (!path.direct.exchange(true)) {
    append_capture_log("p2p: direkter Weg steht ueber " + endpoint_text(from) + " (" +
                       std::to_string(path.rtt_ms.load()) + " ms)");
  }
}

}  // namespace

std::uint64_t DirectPath::now_millis() const {
  auto elapsed = Clock::now() - clock_base;
  // Clamped to 0 before the cast, as a negative count would become a huge unsigned one.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

Result<DirectPathPtr> start_direct_path(boost::asio::any_io_executor executor, const SessionKey& session_key,
                                        SessionRole role, std::shared_ptr<std::atomic<bool>> stop,
                                        DirectPathTimings timings) {
  if (env_is_set("TN_NOP2P")) return fail("per TN_NOP2P abgeschaltet");
  auto socket = std::make_shared<udp::socket>(executor);
  boost::system::error_code error;
  socket->open(udp::v4(), error);
  // Each step runs only if the ones before it succeeded, so `error` holds the first failure.
  if (!error) socket->bind(udp::endpoint(udp::v4(), 0), error);
  // send_sealed relies on this: a full send buffer must come back as would_block instead of
  // blocking the thread.
  if (!error) socket->non_blocking(true, error);
  if (error) return fail(error.message());
  widen_socket_buffers(*socket);

  auto path = std::make_shared<DirectPath>();
  path->socket = std::move(socket);
  path->cipher = std::make_shared<UdpCipher>(session_key, role);
  path->stop = std::move(stop);
  path->clock_base = Clock::now();
  path->last_received.set(path->clock_base);
  path->role = role;
  path->timings = timings;
  return path;
}

// Texts that do not parse are left out silently. If none does, the list becomes empty and the
// searching loop sends nothing.
void add_peer_candidates(DirectPath& path, const std::vector<std::string>& texts) {
  std::vector<udp::endpoint> parsed;
  for (const auto& text : texts) {
    if (auto endpoint = parse_socket_address(text)) parsed.push_back(*endpoint);
  }
  append_capture_log("p2p Kandidaten der Gegenstelle: " + endpoint_list_text(parsed));
  path.candidates.set(std::move(parsed));
}

// A probe lost to a full buffer does no harm, since the probe loop sends another in its next
// round.
void send_probe(DirectPath& path, const udp::endpoint& to, std::uint8_t kind, std::uint64_t value) {
  Bytes sealed = path.cipher->seal(probe_packet(kind, value));
  boost::system::error_code ignored;
  path.socket->send_to(boost::asio::buffer(sealed), to, 0, ignored);
}

boost::asio::awaitable<bool> send_sealed(DirectPath& path, const udp::endpoint& to,
                                         std::span<const std::uint8_t> plaintext) {
  // Sealed once before the loop, so a retry sends the same bytes again instead of sealing anew.
  const Bytes sealed = path.cipher->seal(plaintext);
  for (int waits = 0;; ++waits) {
    boost::system::error_code error;
    path.socket->send_to(boost::asio::buffer(sealed), to, 0, error);
    if (!error) co_return true;
    // Only a full buffer is worth waiting for. `waits` runs from 0 to 25, which makes 26 attempts
    // with 25 waits between them.
    if (error != boost::asio::error::would_block || waits == kSendRoomWaits) co_return false;
    co_await wait_for_send_room(*path.socket);
  }
}

boost::asio::awaitable<void> direct_probe_loop(DirectPathPtr path, SharedHost shared, SessionRole role,
                                               DirectStatusSink set_direct_status) {
  bool announced = false;
  while (!path->stopped()) {
    // Read once per round, so that targets, silence test and pause agree even if the receive loop
    // sets the flag in between.
    const bool was_direct = path->direct.load();
    std::vector<udp::endpoint> targets;
    if (was_direct) {
      if (auto peer = path->peer.get()) targets.push_back(*peer);
    } else {
      targets = path->candidates.get();
    }
    const std::uint64_t now = path->now_millis();
    for (const auto& target : targets) send_probe(*path, target, kInnerProbe, now);

    if (was_direct) {
      const auto silent_for = Clock::now() - path->last_received.get();
      // With the default times, exactly 3000 ms of silence is still accepted. Since the test runs
      // about once a second, a loss is noticed roughly 3 to 4 seconds after the last packet.
      if (silent_for > path->timings.loss_after) {
        path->direct = false;
        // Forgetting the peer lets the next probe or answer choose a new address. The candidates
        // are kept, so the next round searches them again.
        path->peer.set(std::nullopt);
        announced = false;
        append_capture_log("p2p: direkte Verbindung verloren");
        announce(*path, *shared, role, set_direct_status, false);
      } else if (!announced) {
        // Announced once per connection, in the first round that starts with the path direct;
        // later changes of the round trip are not shown.
        announced = true;
        announce(*path, *shared, role, set_direct_status, true);
      }
    }
    // *stop is tested only between rounds, so the loop may outlast a stop by one of these pauses.
    co_await pause_for(was_direct ? path->timings.direct_period : path->timings.search_period);
  }
}

boost::asio::awaitable<void> direct_receive_loop(DirectPathPtr path, std::optional<ViewerHandOver> viewer) {
  Bytes buffer(kReceiveBufferSize, 0);
  ReassemblyTable table;
  // One call sends at most one request, however many pictures were lost. The host has no viewer
  // and does nothing.
  auto give_up = [&](std::size_t lost) {
    if (lost > 0 && viewer) request_key_frame(*viewer);
  };
  while (!path->stopped()) {
    udp::endpoint from;
    auto receipt = co_await receive_within(*path->socket, boost::asio::buffer(buffer), from,
                                           path->timings.receive_wait);
    if (receipt.outcome == UdpReceipt::Outcome::timed_out) {
      // When nothing arrives, the timed-out wait is what gets old incomplete pictures thrown away.
      give_up(table.discard_stale(Clock::now(), path->timings.stale_after));
      continue;
    }
    if (receipt.outcome == UdpReceipt::Outcome::failed) {
      co_await pause_for(kAfterReceiveError);  // a broken socket must not spin the runtime
      continue;
    }
    auto plaintext = path->cipher->open(std::span(buffer.data(), receipt.size));
    // Datagrams that do not open are dropped before last_received is set, so foreign traffic
    // cannot hide a lost path. The empty test guards the read of the kind byte below.
    if (!plaintext || plaintext->empty()) continue;
    path->last_received.set(Clock::now());
    if (viewer) viewer->shared->direct_datagrams += 1;

    // `continue` goes on with the next datagram; only a fragment leaves the switch and reaches the
    // joining code.
    switch ((*plaintext)[0]) {
      case kInnerProbe:
        take_probe(*path, *plaintext, from);
        continue;
      case kInnerAnswer:
        take_answer(*path, *plaintext, from);
        continue;
      case kInnerFragment:
        break;
      default:
        continue;
    }
    auto fragment = read_fragment(*plaintext);
    if (!fragment) continue;
    auto outcome = table.accept(*fragment, Clock::now());
    // Losses are reported before the completed picture is handed over, so the key-frame request
    // goes out first.
    give_up(outcome.discarded);
    if (outcome.completed && viewer) hand_over(*viewer, std::move(*outcome.completed));
    // Needed here as well, because under steady traffic the wait above never times out.
    give_up(table.discard_stale(Clock::now(), path->timings.stale_after));
  }
}

}  // namespace wl
