#pragma once
// A stack session on a real UDP socket on 127.0.0.1, driven on the machine's clock the way the meeting
// loop drives it: poll outputs, send, receive with a short wait, give the stack time-outs.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "webrtc/session_harness.h"

namespace wl::webrtc::test {

// A non-blocking UDP socket bound to a free port on 127.0.0.1.
inline int open_loopback_socket(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  *port = ntohs(a.sin_port);
  return fd;
}

inline void send_datagram(int fd, const Transmit& t) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(t.destination.port());
  to.sin_addr.s_addr = htonl(t.destination.address().to_v4().to_uint());
  ::sendto(fd, t.data.data(), t.data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Hands every datagram waiting on the socket to `take` (source, bytes).
template <class Take>
void receive_datagrams(int fd, Take&& take) {
  std::uint8_t buffer[4000];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) break;
    Endpoint source(boost::asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
    take(source, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
}

class SocketPeer {
 public:
  SocketPeer(SessionConfig config = {}) {
    std::uint16_t port = 0;
    fd_ = open_loopback_socket(&port);
    peer.address = loopback(port);
    peer.session = make_session(std::chrono::steady_clock::now(), std::move(config));
    EXPECT_TRUE(peer.session->add_local_candidate(peer.address).ok());
  }
  ~SocketPeer() { ::close(fd_); }
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  int fd() const { return fd_; }

  // One round: every pending output, then every datagram waiting on the socket, then a time-out input.
  void pump() {
    auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 512; ++i) {
      Output out = peer.session->poll();
      if (std::holds_alternative<TimeoutOutput>(out)) break;
      if (auto* e = std::get_if<Event>(&out)) peer.events.push_back(*e);
      if (auto* e = std::get_if<Error>(&out)) peer.errors.push_back(*e);
      if (auto* t = std::get_if<Transmit>(&out)) send_datagram(fd_, *t);
    }
    receive_datagrams(fd_, [&](const Endpoint& source, std::span<const std::uint8_t> data) {
      (void)peer.session->handle_datagram(source, peer.address, data, std::chrono::steady_clock::now());
    });
    peer.session->handle_timeout(now);
  }

  Peer peer;

 private:
  int fd_ = -1;
};

// Pumps the peers until `done` holds or `limit` of real time has passed.
template <class Peer>
bool pump_until(std::initializer_list<Peer*> peers, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::vector<pollfd> fds;
    for (auto* p : peers) fds.push_back({p->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 5);
    for (auto* p : peers) p->pump();
  }
  return done();
}

}  // namespace wl::webrtc::test
