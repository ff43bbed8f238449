/*
 * Accepts TCP connections on a loopback port, opens a matching one to the upstream port and copies
 * bytes both ways, counting those that flow back to the client. One thread accepts, and each
 * accepted connection gets a thread of its own that owns both sockets. The threads poll with a
 * short timeout so that they notice a stop request without being woken. Shutting down relies on
 * the acceptor ending before the links.
 */
#include "session/counting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/files.h"

namespace wl::bench {

namespace {

constexpr int kPollMillis = 100;  // how soon a stop request is seen

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_upstream(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small writes on at once; otherwise Nagle's algorithm could hold them back and add delay
  // to the measured session.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Moves what is readable on `from` to `to`; false when `from` ended or either side failed.
bool pass_on(int from, int to, std::atomic<std::uint64_t>* counter) {
  std::array<char, 65536> buffer{};
  const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
  // Zero means the peer closed its side, a negative value an error; both end the link.
  if (got <= 0) return false;
  // send may take fewer bytes than offered, so it repeats until all are out. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of a SIGPIPE that would end the benchmark.
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t n = ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  // Counted after the whole chunk went out, so bytes of a failed send are left out.
  if (counter) *counter += static_cast<std::uint64_t>(got);
  return true;
}

}  // namespace

Result<std::unique_ptr<CountingProxy>> CountingProxy::start(std::uint16_t upstream_port) {
  std::unique_ptr<CountingProxy> proxy(new CountingProxy);
  proxy->upstream_port_ = upstream_port;
  proxy->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listener_ < 0) return fail("Zaehl-Weiterleitung: Socket: " + os_error_text(errno));
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into the same
  // address.
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (::bind(proxy->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(proxy->listener_, 8) != 0 ||
      ::getsockname(proxy->listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail("Zaehl-Weiterleitung: Port: " + os_error_text(errno));
  }
  proxy->port_ = ntohs(address.sin_port);
  // Started last, when the listener and both ports are set. The raw pointer stays valid because
  // moving the unique_ptr does not move the object.
  proxy->acceptor_ = std::jthread([p = proxy.get()](std::stop_token stop) { p->accept_loop(stop); });
  return proxy;
}

CountingProxy::~CountingProxy() {
  // Assigning an empty jthread requests a stop and joins, so no link can be added afterwards.
  // Clearing the links does the same for each of them; forward does not take the mutex, so holding
  // it here cannot deadlock. The listener is closed once nobody polls it.
  acceptor_ = {};
  {
    std::lock_guard guard(mutex_);
    links_.clear();
  }
  if (listener_ >= 0) ::close(listener_);
}

void CountingProxy::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, kPollMillis) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int upstream = connect_upstream(upstream_port_);
    if (upstream < 0) {
      ::close(client);
      continue;
    }
    std::lock_guard guard(mutex_);
    // Finished links stay in the vector until the destructor, so it grows by one for each
    // forwarded connection.
    links_.emplace_back([this, client, upstream](std::stop_token link_stop) { forward(link_stop, client, upstream); });
  }
}

void CountingProxy::forward(std::stop_token stop, int client, int upstream) {
  while (!stop.stop_requested()) {
    std::array<pollfd, 2> ready{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0}};
    if (::poll(ready.data(), ready.size(), kPollMillis) <= 0) continue;
    // Hang-up and error also lead to recv, which reports the end. A socket with no event counts as
    // fine and is not read, as recv would block there.
    const bool up_ok = !(ready[0].revents & (POLLIN | POLLHUP | POLLERR)) || pass_on(client, upstream, nullptr);
    const bool down_ok = !(ready[1].revents & (POLLIN | POLLHUP | POLLERR)) || pass_on(upstream, client, &bytes_down_);
    if (!up_ok || !down_ok) break;
  }
  ::close(client);
  ::close(upstream);
}

}  // namespace wl::bench
