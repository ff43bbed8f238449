/*
 * Finds out whether at least one of a list of hosts accepts a TCP connection. The list comes from
 * the environment or the build, and the targets are tried one after another until the first
 * success. Each try resolves and connects while a timer runs beside it, and both sides share one
 * attempt object.
 */
#include "hostside/internet_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "base/build_settings.h"
#include "base/env.h"
#include "base/text.h"

namespace wl {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as values in a tuple, so a failed resolve or connect does not throw.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, so a bracketed IPv6 address keeps its own: "[::1]:443" gives "::1" and
// "443". Without a colon the port stays empty.
HostPort split_host_port(std::string_view target) {
  std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return {std::string(target), ""};
  std::string_view host = target.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(target.substr(colon + 1))};
}

// One attempt's resolver and socket, shared with the time-out so that either may finish first.
struct Attempt {
  explicit Attempt(const asio::any_io_executor& executor) : resolver(executor), socket(executor), timer(executor) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer timer;
  bool timed_out = false;
};

asio::awaitable<bool> target_answers(std::string_view target, std::chrono::milliseconds timeout) {
  auto attempt = std::make_shared<Attempt>(co_await asio::this_coro::executor);
  attempt->timer.expires_after(timeout);
  attempt->timer.async_wait([attempt](boost::system::error_code ec) {
    // A cancelled timer arrives here with an error: the attempt was over first, so there is
    // nothing to stop.
    if (ec) return;
    attempt->timed_out = true;
    attempt->resolver.cancel();
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
  });
  HostPort where = split_host_port(target);
  bool connected = false;
  auto [resolve_error, endpoints] = co_await attempt->resolver.async_resolve(where.host, where.port, as_result);
  // The timer may fire after the resolve has finished but before this coroutine resumes. Only the
  // flag shows that, because connecting would simply open the closed socket again.
  if (!resolve_error && !endpoints.empty() && !attempt->timed_out) {
    auto [connect_error, endpoint] = co_await asio::async_connect(attempt->socket, endpoints, as_result);
    connected = !connect_error && !attempt->timed_out;
  }
  attempt->timer.cancel();
  boost::system::error_code ignored;
  attempt->socket.close(ignored);
  co_return connected;
}

}  // namespace

std::vector<std::string> internet_probe_targets() {
  auto configured = env_text("TN_PROBE_ZIELE");
  std::string text = configured && !is_blank(*configured) ? *configured : std::string(build::internet_probes);
  std::vector<std::string> targets;
  for (const auto& piece : split(text, ';')) {
    if (!is_blank(piece)) targets.push_back(trimmed(piece));
  }
  return targets;
}

// Stops at the first target that answers; an empty list gives false. The list is taken by value so
// that the views handed to target_answers stay valid while it is suspended.
asio::awaitable<bool> internet_reachable(std::vector<std::string> targets, std::chrono::milliseconds timeout_each) {
  for (const auto& target : targets) {
    if (co_await target_answers(target, timeout_each)) co_return true;
  }
  co_return false;
}

}  // namespace wl
