/*
 * Serves scripted HTTPS replies with blocking calls: one thread accepts, and each accepted
 * connection gets a thread of its own that reads one request, logs it and sends the reply found
 * for its path. Core holds the shared state; its mutex guards the routes, the request log, the
 * open sockets and the stopping flag, and is not held while data is read or sent. A stop sets that
 * flag, wakes whatever blocks on a socket or on the condition variable, and joins the accepting
 * thread before the connection threads.
 */
#include "support/update_server/update_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/relay/server_tls.h"

namespace wl::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

UpdateRoute UpdateRoute::bytes(std::string content) {
  UpdateRoute route;
  route.body = std::make_shared<const std::string>(std::move(content));
  return route;
}

UpdateRoute UpdateRoute::redirect(std::string location, unsigned status) {
  UpdateRoute route;
  route.status = status;
  route.location = std::move(location);
  return route;
}

struct UpdateServer::Core {
  explicit Core(const std::string& names) : tls(names, "wl_update_server") {}

  ServerTls tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped_signal;
  bool stopping = false;
  std::map<std::string, UpdateRoute> routes;
  std::vector<std::string> seen;
  std::set<int> open_sockets;
  std::vector<std::thread> connections;
  std::thread acceptor_thread;

  // Returns a copy, so a reply under way keeps its own route while route() replaces the entry; the
  // body is shared through its pointer, not copied.
  std::optional<UpdateRoute> route_for(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    if (it == routes.end()) return std::nullopt;
    return it->second;
  }

  // Holds a stalled connection until the server stops.
  void hold() {
    std::unique_lock lock(mutex);
    stopped_signal.wait(lock, [&] { return stopping; });
  }

  void send_body(asio::ssl::stream<tcp::socket>& stream, const UpdateRoute& route) {
    const std::string& body = *route.body;
    // A stall_after of 0 counts as set: no body byte goes out and the connection is held right
    // after the head.
    std::size_t limit = route.stall_after ? std::min(*route.stall_after, body.size()) : body.size();
    constexpr std::size_t chunk = 64 * 1024;
    // A limited rate is sent in tenths of a second: 50'000 bytes per second gives steps of 5'000
    // bytes. Rates below 10 would round to a step of 0 and never advance, hence the minimum of 1.
    std::size_t step = route.bytes_per_second ? std::max<std::size_t>(1, std::min(chunk, route.bytes_per_second / 10)) : chunk;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < limit;) {
      std::size_t n = std::min(step, limit - sent);
      boost::system::error_code ec;
      asio::write(stream, asio::buffer(body.data() + sent, n), ec);
      if (ec) return;
      sent += n;
      if (route.bytes_per_second) {
        // Counted from the start, not from the last write, so time lost in a slow write does not
        // add up: at 50'000 bytes per second the wait after the first 5'000 bytes ends 100 ms
        // after the start.
        auto due = start + std::chrono::microseconds(sent * 1'000'000 / route.bytes_per_second);
        std::unique_lock lock(mutex);
        if (stopped_signal.wait_until(lock, due, [&] { return stopping; })) return;
      }
    }
    if (route.stall_after) hold();
  }

  void serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls.context);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    std::string target(request.target());
    {
      std::lock_guard lock(mutex);
      seen.push_back(target);
    }
    // The log keeps the query, the lookup ignores it: "/a?v=1" is answered by the route of "/a".
    std::string path = target.substr(0, target.find('?'));
    auto route = route_for(path).value_or(UpdateRoute{404});
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
    // An announced size above the body's leaves the client short at the close: 100 announced and
    // 60 sent is a cut download.
    head += "Content-Length: " + std::to_string(route.announced_size.value_or(route.body->size())) + "\r\n\r\n";
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return;
    send_body(stream, route);
    stream.shutdown(ec);
  }

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      // Tested before the error: the destructor's shutdown makes accept() fail, and with the two
      // tests swapped the loop would retry forever and the join never return.
      if (stopping) return;
      if (ec) continue;
      int fd = socket.native_handle();
      open_sockets.insert(fd);
      connections.emplace_back([this, fd, s = std::move(socket)]() mutable {
        serve(std::move(s));
        std::lock_guard lock(mutex);
        open_sockets.erase(fd);
      });
    }
  }
};

UpdateServer::UpdateServer(const std::string& certificate_names) : core_(std::make_shared<Core>(certificate_names)) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  core_->acceptor.open(endpoint.protocol());
  core_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  core_->acceptor.bind(endpoint);
  core_->acceptor.listen();
  core_->port = core_->acceptor.local_endpoint().port();
  core_->acceptor_thread = std::thread([core = core_.get()] { core->accept_loop(); });
}

UpdateServer::~UpdateServer() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    // Shutting down without closing wakes a thread blocked in a read or write, while the
    // descriptor stays with that thread's socket.
    for (int fd : core_->open_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  core_->stopped_signal.notify_all();
  ::shutdown(core_->acceptor.native_handle(), SHUT_RDWR);
  core_->acceptor_thread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(core_->mutex);
    // Taken out under the lock but joined without it, since each thread locks the mutex once more
    // to remove its socket.
    connections.swap(core_->connections);
  }
  for (auto& connection : connections) connection.join();
}

std::string UpdateServer::origin() const { return "https://127.0.0.1:" + std::to_string(core_->port); }
std::filesystem::path UpdateServer::ca_file() const { return core_->tls.ca_file; }

void UpdateServer::route(const std::string& path, UpdateRoute reply) {
  std::lock_guard lock(core_->mutex);
  core_->routes[path] = std::move(reply);
}

void UpdateServer::record(const std::string& json_text) { route(record_path, UpdateRoute::bytes(json_text)); }

std::vector<std::string> UpdateServer::requests() const {
  std::lock_guard lock(core_->mutex);
  return core_->seen;
}

std::size_t UpdateServer::count(const std::string& path) const {
  std::lock_guard lock(core_->mutex);
  return std::count_if(core_->seen.begin(), core_->seen.end(),
                       [&](const std::string& target) { return target.substr(0, target.find('?')) == path; });
}

}  // namespace wl::test
