/*
 * Sends STUN binding requests through a caller's UDP socket and gathers "address:port" texts for
 * it. discover_candidates drives the rest: it reads the socket's port, pairs it with the address
 * from local_ip_address, then runs stun_probe on one server after another until one succeeds.
 * Server and target texts come from the environment first and from the build settings otherwise,
 * and split_host_port takes them apart. Requests leave through the very socket passed in, so the
 * mapped address and port belong to that socket and to no other.
 */
#include "p2p/stun_probe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/build_settings.h"
#include "base/env.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "p2p/stun_message.h"
#include "p2p/udp_wait.h"

namespace wl {
namespace {

using boost::asio::ip::udp;
// Makes each awaited operation return its error code in a tuple instead of throwing, so failures
// become ordinary error results.
constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Blank pieces are dropped: "a:1;;b:2;" gives two entries, and a text without usable pieces gives
// an empty list.
std::vector<std::string> address_list(std::string_view text) {
  std::vector<std::string> out;
  for (auto& piece : split(text, ';')) {
    if (!is_blank(piece)) out.push_back(trimmed(piece));
  }
  return out;
}

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port".
HostPort split_host_port(const std::string& text) {
  // The last colon separates the port, so "[::1]:3478" gives "::1" and "3478"; a text without a
  // colon is all host with an empty port.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return {text, ""};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, text.substr(colon + 1)};
}

std::string local_address_target() {
  if (auto text = env_text("TN_LOKAL_PROBE")) return trimmed(*text);
  return build::local_address_probe;
}

// Zeroed before each wait, as the probe reads into it afresh.
using ReceiveBuffer = std::array<std::uint8_t, kStunReceiveBuffer>;

}  // namespace

std::vector<std::string> stun_servers() {
  if (auto text = env_text("TN_STUN")) return address_list(*text);
  return address_list(build::stun_servers);
}

Error no_ipv4_error(const std::string& host) { return fail("keine IPv4 fuer " + host); }

std::string endpoint_text(const udp::endpoint& endpoint) {
  auto port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) return "[" + endpoint.address().to_string() + "]:" + port;
  return endpoint.address().to_string() + ":" + port;
}

std::string endpoint_list_text(const std::vector<udp::endpoint>& endpoints) {
  std::string text = "[";
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (i) text += ", ";
    text += endpoint_text(endpoints[i]);
  }
  return text + "]";
}

// The server text is taken by value so that the coroutine owns it across suspensions; the socket
// is only referenced and must outlive the probe.
boost::asio::awaitable<Result<udp::endpoint>> stun_probe(udp::socket& socket, std::string server) {
  // The same id goes into the request and into the check of each answer, which ties an answer to
  // this probe.
  const auto transaction = new_stun_transaction_id();
  const Bytes request = build_binding_request(transaction);

  auto executor = co_await boost::asio::this_coro::executor;
  udp::resolver resolver(executor);
  auto [host, port] = split_host_port(server);
  auto [resolve_error, results] = co_await resolver.async_resolve(host, port, use_tuple);
  if (resolve_error) co_return fail(resolve_error.message());
  // Only the first IPv4 result is used; a host that resolves to IPv6 alone ends in no_ipv4_error.
  auto v4 = std::find_if(results.begin(), results.end(),
                         [](const auto& entry) { return entry.endpoint().address().is_v4(); });
  if (v4 == results.end()) co_return no_ipv4_error(server);
  const udp::endpoint target = v4->endpoint();

  auto [send_error, sent] = co_await socket.async_send_to(boost::asio::buffer(request), target, use_tuple);
  (void)sent;
  if (send_error) co_return fail(send_error.message());

  ReceiveBuffer buffer{};
  // One deadline covers the whole loop, so unrelated datagrams cannot prolong the probe: if one
  // arrives after 500 ms, the next wait gets the remaining 700 of 1200 ms.
  const auto deadline = std::chrono::steady_clock::now() + kStunAnswerWait;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    // Time can run out while an unrelated datagram is handled, so this keeps a zero or negative
    // limit from reaching the timer.
    if (left <= std::chrono::steady_clock::duration::zero()) co_return fail("keine Antwort");
    buffer.fill(0);
    udp::endpoint from;
    auto receipt = co_await receive_within(socket, boost::asio::buffer(buffer), from, left);
    if (receipt.outcome == UdpReceipt::Outcome::timed_out) co_return fail("deadline has elapsed");
    if (receipt.outcome == UdpReceipt::Outcome::failed) co_return fail(receipt.error.message());
    // Datagrams from other senders are skipped, but they have already been taken off the socket,
    // so no other reader will get them.
    if (from != target) continue;
    auto answer = read_binding_response(std::span(buffer.data(), receipt.size), transaction);
    // An answer that is not ours keeps the loop waiting, while a missing address ends the probe at
    // once.
    if (answer.kind == StunAnswer::Kind::not_ours) continue;
    if (answer.kind == StunAnswer::Kind::no_address) co_return fail("keine Adresse in der STUN-Antwort");
    co_return answer.mapped;
  }
}

std::optional<boost::asio::ip::address_v4> local_ip_address() {
  auto [host, port] = split_host_port(local_address_target());
  boost::system::error_code error;
  auto target_ip = boost::asio::ip::make_address_v4(host, error);
  // These checks come before std::stoul, which would throw on an empty or non-numeric text; five
  // digits at most also rule out its overflow. The host must be a numeric IPv4 address, as no name
  // is resolved here.
  if (error || port.empty() || !std::all_of(port.begin(), port.end(), ::isdigit) || port.size() > 5) {
    return std::nullopt;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Stays empty unless bind, connect and getsockname all succeed; success and failure alike then
  // reach the close.
  std::optional<boost::asio::ip::address_v4> found;
  // Left zeroed apart from the family, which means any local address and a port picked by the
  // system.
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(std::stoul(port)));
  target.sin_addr.s_addr = htonl(target_ip.to_uint());
  sockaddr_in local{};
  socklen_t local_size = sizeof(local);
  // Connecting a UDP socket sends nothing; it only lets the system choose the route and the local address.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 && local.sin_family == AF_INET) {
    found = boost::asio::ip::address_v4(ntohl(local.sin_addr.s_addr));
  }
  ::close(fd);
  return found;
}

boost::asio::awaitable<std::vector<std::string>> discover_candidates(udp::socket& socket) {
  boost::system::error_code error;
  auto local = socket.local_endpoint(error);
  const std::uint16_t port = error ? 0 : local.port();

  std::vector<std::string> candidates;
  if (auto address = local_ip_address()) candidates.push_back(address->to_string() + ":" + std::to_string(port));
  // Servers are asked one at a time, so each silent one adds up to 1.2 s of waiting after its name
  // is resolved; three of them cost about 3.6 s.
  for (const auto& server : stun_servers()) {
    auto mapped = co_await stun_probe(socket, server);
    if (!mapped) {
      append_capture_log("stun " + server + ": " + mapped.error_text());
      continue;
    }
    auto text = endpoint_text(*mapped);
    // Without address translation the server sees the local address itself, which must not be
    // listed twice.
    if (std::find(candidates.begin(), candidates.end(), text) == candidates.end()) candidates.push_back(text);
    break;
  }
  co_return candidates;
}

}  // namespace wl
