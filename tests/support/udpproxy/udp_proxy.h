#pragma once
// A loopback UDP proxy between two peers, for tests of lossy and broken paths: it passes datagrams, can
// drop the next one of a direction (optionally only one at least N bytes long), swallow everything
// for a while, and shape both directions: random loss, reordering, a fixed delay and a rate limit with
// a bounded queue (tail drop), as a slow link does.
//
//   left peer  --> left_facing_port()  ==> from the right-facing socket --> right target
//   right peer --> right_facing_port() ==> from the left-facing socket  --> left target
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace wl::test {

enum class ProxyDirection { left_to_right = 0, right_to_left = 1 };

class UdpProxy {
 public:
  UdpProxy(std::uint16_t left_target_port, std::uint16_t right_target_port);
  ~UdpProxy();
  UdpProxy(const UdpProxy&) = delete;
  UdpProxy& operator=(const UdpProxy&) = delete;

  bool ok() const { return left_socket_ >= 0 && right_socket_ >= 0; }
  std::uint16_t left_facing_port() const { return left_port_; }
  std::uint16_t right_facing_port() const { return right_port_; }

  // Points the proxy at other peers (0: that direction's datagrams go nowhere yet).
  void set_targets(std::uint16_t left_target_port, std::uint16_t right_target_port) {
    left_target_ = left_target_port;
    right_target_ = right_target_port;
  }

  // Drops the next datagram of that direction that is at least min_size bytes long.
  void drop_next(ProxyDirection direction, std::size_t min_size = 0);
  // While on, every datagram in both directions is dropped.
  void set_black_hole(bool on) { black_hole_ = on; }

  struct Shaping {
    double loss = 0;               // fraction dropped at random
    double reorder = 0;            // fraction held back by `reorder_delay_ms`, so later ones overtake
    int reorder_delay_ms = 15;
    int delay_ms = 0;              // added to every datagram
    std::uint64_t rate_bps = 0;    // 0: unlimited
    int queue_ms = 150;            // the most the rate limit queues before it drops
  };
  // Applies to both directions from the next datagram on; the random choices come from `seed`.
  void set_shaping(const Shaping& shaping, std::uint32_t seed = 1);

  std::uint64_t forwarded(ProxyDirection direction) const { return forwarded_[index(direction)].load(); }
  std::uint64_t dropped(ProxyDirection direction) const { return dropped_[index(direction)].load(); }

 private:
  static std::size_t index(ProxyDirection d) { return static_cast<std::size_t>(d); }
  void serve(std::stop_token stop);
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order = 0;
    int socket = -1;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> data;
    ProxyDirection direction{};
    bool operator>(const Delayed& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  void pass_one(int from_socket, int to_socket, std::uint16_t target_port, ProxyDirection direction);
  void send_due();
  int next_wait_ms();
  bool take_drop(ProxyDirection direction, std::size_t size);

  int left_socket_ = -1;
  int right_socket_ = -1;
  std::uint16_t left_port_ = 0;
  std::uint16_t right_port_ = 0;
  std::atomic<std::uint16_t> left_target_;
  std::atomic<std::uint16_t> right_target_;
  std::atomic<bool> black_hole_{false};
  std::mutex drop_mutex_;
  bool drop_pending_[2] = {false, false};
  std::size_t drop_min_size_[2] = {0, 0};
  std::atomic<std::uint64_t> forwarded_[2] = {0, 0};
  std::atomic<std::uint64_t> dropped_[2] = {0, 0};
  std::mutex shaping_mutex_;
  Shaping shaping_;
  std::mt19937 random_{1};
  std::chrono::steady_clock::time_point link_free_[2]{};
  std::vector<Delayed> delayed_;  // a min-heap on `due`
  std::uint64_t next_order_ = 0;
  std::jthread thread_;
};

}  // namespace wl::test
