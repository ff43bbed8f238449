#pragma once
// A media stack on a real UDP socket on 127.0.0.1, driven on the machine's clock as the meeting loop
// drives it; `pump_until` of socket_peer.h runs any number of them.
#include "webrtc/media_harness.h"
#include "webrtc/socket_peer.h"

namespace wl::webrtc::test {

class MediaSocketPeer {
 public:
  explicit MediaSocketPeer(SessionConfig config = {}) {
    std::uint16_t port = 0;
    fd_ = open_loopback_socket(&port);
    peer.address = loopback(port);
    auto made = MediaStack::create(std::move(config), std::chrono::steady_clock::now());
    EXPECT_TRUE(made.ok());
    if (made.ok()) peer.stack = std::move(*made);
    EXPECT_TRUE(peer.stack->session().add_local_candidate(peer.address).ok());
  }
  ~MediaSocketPeer() { ::close(fd_); }
  MediaSocketPeer(const MediaSocketPeer&) = delete;
  MediaSocketPeer& operator=(const MediaSocketPeer&) = delete;

  int fd() const { return fd_; }

  void pump() {
    for (int i = 0; i < 1024; ++i) {
      MediaOutput out = peer.stack->poll();
      if (std::holds_alternative<TimeoutOutput>(out) || std::holds_alternative<Error>(out)) break;
      if (auto* e = std::get_if<MediaEvent>(&out)) {
        if (std::holds_alternative<ConnectedEvent>(*e)) peer.connected = true;
        peer.events.push_back(std::move(*e));
      }
      if (auto* t = std::get_if<Transmit>(&out)) {
        if (drop && drop(*t)) continue;
        send_datagram(fd_, *t);
      }
    }
    receive_datagrams(fd_, [&](const Endpoint& source, std::span<const std::uint8_t> data) {
      (void)peer.stack->handle_datagram(source, peer.address, data, std::chrono::steady_clock::now());
    });
    peer.stack->handle_timeout(std::chrono::steady_clock::now());
  }

  MediaPeer peer;
  std::function<bool(const Transmit&)> drop;  // true: the datagram is lost on its way out

 private:
  int fd_ = -1;
};

}  // namespace wl::webrtc::test
