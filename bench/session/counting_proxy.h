#pragma once
// A TCP forwarder on 127.0.0.1 between the viewer and the relay that counts the bytes the viewer receives:
// what a session costs on the wire (WebSocket framing and sealing included), whatever the program counts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace wl::bench {

class CountingProxy {
 public:
  // Forwards every connection to 127.0.0.1:upstream_port.
  static Result<std::unique_ptr<CountingProxy>> start(std::uint16_t upstream_port);
  ~CountingProxy();
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Bytes sent from upstream towards the clients, over all connections so far.
  std::uint64_t bytes_down() const { return bytes_down_.load(); }

 private:
  CountingProxy() = default;
  void accept_loop(std::stop_token stop);
  void forward(std::stop_token stop, int client, int upstream);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t upstream_port_ = 0;
  std::atomic<std::uint64_t> bytes_down_{0};
  std::mutex mutex_;
  std::vector<std::jthread> links_;
  std::jthread acceptor_;
};

}  // namespace wl::bench
