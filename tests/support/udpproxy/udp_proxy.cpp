/*
 * Relays UDP datagrams between two loopback ports and can drop, delay, throttle or reorder them on
 * the way. What arrives on the left socket leaves through the right one to the right target, and
 * the reverse, so each target sees the proxy's port as its peer. One thread does the relaying:
 * serve() sends what is due, waits for input, and pass_one() drops a datagram or puts it into a
 * heap ordered by due time. Tests change the settings from other threads, so drops and shaping
 * each have a mutex.
 */
#include "support/udpproxy/udp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>

namespace wl::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds to port 0 so that the system picks a free port, which getsockname() then writes back into
// the address. *port is left alone on failure.
int open_loopback(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(0);
  socklen_t size = sizeof(a);
  // Asks for a large buffer so that bursts wait in the socket instead of being lost outside the
  // proxy's own drop count; the system may grant less.
  const int buffer = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

UdpProxy::UdpProxy(std::uint16_t left_target_port, std::uint16_t right_target_port)
    : left_target_(left_target_port), right_target_(right_target_port) {
  left_socket_ = open_loopback(&left_port_);
  right_socket_ = open_loopback(&right_port_);
  // Started last, since the thread uses both sockets at once.
  if (ok()) thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

// The thread must be joined before the sockets close, as it still polls and sends on them.
UdpProxy::~UdpProxy() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (left_socket_ >= 0) ::close(left_socket_);
  if (right_socket_ >= 0) ::close(right_socket_);
}

void UdpProxy::drop_next(ProxyDirection direction, std::size_t min_size) {
  std::lock_guard lock(drop_mutex_);
  drop_pending_[index(direction)] = true;
  drop_min_size_[index(direction)] = min_size;
}

// A request is used up by the first datagram that is large enough: with a minimum of 1000, 200
// bytes pass, 1200 are dropped and the next 1200 pass.
bool UdpProxy::take_drop(ProxyDirection direction, std::size_t size) {
  std::lock_guard lock(drop_mutex_);
  auto i = index(direction);
  if (!drop_pending_[i] || size < drop_min_size_[i]) return false;
  drop_pending_[i] = false;
  return true;
}

// Reseeding makes the random choices repeatable. Datagrams already queued keep their due times.
void UdpProxy::set_shaping(const Shaping& shaping, std::uint32_t seed) {
  std::lock_guard lock(shaping_mutex_);
  shaping_ = shaping;
  random_.seed(seed);
}

// At most 20 ms, so that serve() soon notices a stop request; 0 when the front datagram is
// overdue.
int UdpProxy::next_wait_ms() {
  std::lock_guard lock(shaping_mutex_);
  if (delayed_.empty()) return 20;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.front().due -
                                                                    std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 20));
}

void UdpProxy::send_due() {
  auto now = std::chrono::steady_clock::now();
  for (;;) {
    Delayed d;
    {
      std::lock_guard lock(shaping_mutex_);
      if (delayed_.empty() || delayed_.front().due > now) return;
      // Moves the earliest datagram to the back, where it can be taken out. The lock ends before
      // sendto().
      std::pop_heap(delayed_.begin(), delayed_.end(), std::greater<>());
      d = std::move(delayed_.back());
      delayed_.pop_back();
    }
    sockaddr_in target = loopback(d.port);
    ::sendto(d.socket, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    ++forwarded_[index(d.direction)];
  }
}

void UdpProxy::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    send_due();
    std::array<pollfd, 2> fds{pollfd{left_socket_, POLLIN, 0}, pollfd{right_socket_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), next_wait_ms()) <= 0) continue;
    if (fds[0].revents & POLLIN) pass_one(left_socket_, right_socket_, right_target_, ProxyDirection::left_to_right);
    if (fds[1].revents & POLLIN) pass_one(right_socket_, left_socket_, left_target_, ProxyDirection::right_to_left);
  }
}

void UdpProxy::pass_one(int from_socket, int to_socket, std::uint16_t target_port, ProxyDirection direction) {
  std::array<std::uint8_t, 65536> buffer{};
  ssize_t n = ::recv(from_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0) return;
  const auto size = static_cast<std::size_t>(n);
  // A black hole is tested first, so it doesn't use up a pending drop_next().
  if (black_hole_ || take_drop(direction, size)) {
    ++dropped_[index(direction)];
    return;
  }
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(shaping_mutex_);
  const Shaping& sh = shaping_;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (sh.loss > 0 && chance(random_) < sh.loss) {
    ++dropped_[index(direction)];
    return;
  }
  auto due = now + std::chrono::milliseconds(sh.delay_ms);
  if (sh.rate_bps > 0) {
    // When the simulated link finishes its previous datagram; kept per direction.
    auto& free_at = link_free_[index(direction)];
    auto start = std::max(free_at, now);
    // At 1,000,000 bit/s, 1250 bytes take 10 ms. Of four such datagrams arriving together, the
    // fourth would wait 30 ms and is dropped if queue_ms is 25.
    if (start - now > std::chrono::milliseconds(sh.queue_ms)) {
      ++dropped_[index(direction)];  // the queue is full
      return;
    }
    free_at = start + std::chrono::microseconds(size * 8 * 1'000'000 / sh.rate_bps);
    due = free_at + std::chrono::milliseconds(sh.delay_ms);
  }
  // Holds back this datagram but not the link, so later ones can overtake it.
  if (sh.reorder > 0 && chance(random_) < sh.reorder) due += std::chrono::milliseconds(sh.reorder_delay_ms);
  delayed_.push_back(Delayed{due, next_order_++, to_socket, target_port,
                             std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)),
                             direction});
  std::push_heap(delayed_.begin(), delayed_.end(), std::greater<>());
}

}  // namespace wl::test
