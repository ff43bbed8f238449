#pragma once
// The receive side of one RTP stream: sequence numbers unwrapped, packets handed on in order, gaps
// waited for while NACK may still repair them, then given up. Bounded in packets held and in gaps tracked.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/webrtc/rtp_packet.h"
#include "platform/webrtc/transport_types.h"

namespace wl::webrtc {

struct ReorderSettings {
  Milliseconds give_up_after{500};  // how long a gap is waited for
  std::size_t max_held = 1024;      // packets held behind a gap
  bool nack = true;                 // whether gaps are asked for again
  int max_nacks = 10;               // per missing packet
};

class ReorderBuffer {
 public:
  struct Ready {
    RtpPacket packet;
    Instant arrival;
    bool after_gap = false;  // packets before this one were given up
  };

  explicit ReorderBuffer(ReorderSettings settings = {}) : settings_(settings) {}

  // False for duplicates and packets from before what was handed on.
  bool insert(RtpPacket packet, Instant arrival);
  std::optional<Ready> pop(Instant now);
  // Missing sequence numbers due for a (repeated) NACK; `interval` spaces the repeats.
  std::vector<std::uint16_t> due_nacks(Instant now, Milliseconds interval);
  std::optional<Instant> next_deadline() const;
  bool has_missing() const { return missing_.lower_bound(next_) != missing_.end(); }

  std::uint64_t lost() const { return lost_; }
  std::uint64_t highest() const { return highest_; }  // extended sequence number of the newest packet
  std::uint64_t received() const { return received_; }
  std::uint64_t expected() const { return started_ ? highest_ - first_ + 1 : 0; }

 private:
  struct Missing {
    Instant noticed;
    std::optional<Instant> last_nack;
    int nacks = 0;
  };
  std::uint64_t unwrap(std::uint16_t sequence) const;
  void restart(std::uint64_t index);
  void give_up_to(std::uint64_t index);

  ReorderSettings settings_;
  bool started_ = false;
  std::uint64_t first_ = 0;
  std::uint64_t highest_ = 0;
  std::uint64_t next_ = 0;  // the next index to hand on
  std::map<std::uint64_t, Ready> held_;
  std::map<std::uint64_t, Missing> missing_;
  bool gap_pending_ = false;
  std::uint64_t lost_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace wl::webrtc
