#pragma once
// Received voice waiting for the speaker: 24 kHz mono, at most 500 ms. The device's callback pulls
// exactly as many samples as its buffer lasts (a fractional position is carried from one callback
// to the next), so a peer sending in real time keeps the level steady instead of draining it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "audio/voice_codec.h"

namespace wl {

inline constexpr std::size_t playback_queue_cap = 12000;   // 500 ms
inline constexpr std::size_t playback_prime_level = 960;   // 40 ms before sound starts

class PlaybackQueue {
 public:
  // Appends at the back and drops the oldest samples beyond the cap.
  void append(std::span<const std::int16_t> samples);
  // `frames` samples at the device rate: silence until primed, and after an underrun until primed again.
  Samples pull(std::size_t frames, std::uint32_t device_rate);

  std::size_t size() const;
  std::uint64_t primes() const { return primes_; }
  std::uint64_t underruns() const { return underruns_; }

 private:
  mutable std::mutex mutex_;
  std::deque<std::int16_t> samples_;
  bool primed_ = false;
  // Position of the next output between the first two queued samples, in 1/rate steps.
  std::uint64_t phase_ = 0;
  std::atomic<std::uint64_t> primes_{0};
  std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace wl
