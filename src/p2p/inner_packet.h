#pragma once
// The plaintext inside each direct-path datagram (big-endian): probe and answer (kind, u64 value) and
// picture fragments (kind, u32 message number, u16 index, u16 count, chunk), and the viewer's table that
// joins fragments back into whole messages.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/text.h"

namespace wl {

inline constexpr std::uint8_t kInnerProbe = 0;
inline constexpr std::uint8_t kInnerAnswer = 1;
inline constexpr std::uint8_t kInnerFragment = 2;
inline constexpr std::size_t kFragmentHeaderSize = 9;
inline constexpr std::size_t kFragmentChunk = 1200;
// The most fragments a receiver joins; the sender keeps larger messages on the relay.
inline constexpr std::size_t kMaxFragments = 4096;
// Incomplete messages kept at once; more means heavy loss, and the oldest is given up.
inline constexpr std::size_t kMaxPendingMessages = 64;

Bytes probe_packet(std::uint8_t kind, std::uint64_t value);
// Bytes 1 to 8 as a big-endian u64; missing low-order bytes count as zero.
std::uint64_t probe_value(std::span<const std::uint8_t> plaintext);

// Number of fragments of an encoded message: length / 1200 rounded up, at least 1.
std::size_t fragment_count(std::size_t length);
// Fragment `index` of `message`; the caller keeps index < fragment_count(message.size()).
Bytes fragment_packet(std::uint32_t number, std::uint16_t index, std::uint16_t count,
                      std::span<const std::uint8_t> message);

struct Fragment {
  std::uint32_t number = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  std::span<const std::uint8_t> chunk;
};

// None for anything a sender of this format never produces: fewer than 9 bytes, index >= count, count
// above 4096, a chunk over 1200 bytes, or a chunk other than the last that is not exactly 1200 bytes.
std::optional<Fragment> read_fragment(std::span<const std::uint8_t> plaintext);

// Wrap-around order of message numbers: `number` is newer than (or equal to) `than`.
bool message_is_newer(std::uint32_t number, std::uint32_t than);

class ReassemblyTable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Outcome {
    std::optional<Bytes> completed;
    std::size_t discarded = 0;  // incomplete messages given up as lost
  };

  Outcome accept(const Fragment& fragment, Clock::time_point now);
  // Gives up every entry whose first fragment is `max_age` or more in the past; returns how many.
  std::size_t discard_stale(Clock::time_point now, Clock::duration max_age);

  std::size_t pending() const { return entries_.size(); }
  std::uint32_t last_completed() const { return last_completed_; }

 private:
  struct Entry {
    std::vector<std::optional<Bytes>> slots;
    Clock::time_point created;
    std::size_t received = 0;
  };
  Bytes join_and_remove(std::map<std::uint32_t, Entry>::iterator entry);
  std::size_t discard_older_than_last();
  std::size_t make_room();

  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t last_completed_ = 0;
};

}  // namespace wl
