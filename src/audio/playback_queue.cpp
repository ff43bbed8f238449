/*
 * Buffers received voice and converts it from 24 kHz to the device rate as it is pulled. Pulling
 * gives silence until enough is queued, then plays until the queue runs short, and then waits to
 * fill again. One mutex guards samples, state and phase; the interpolation runs on a copy after
 * the lock is released.
 */
#include "audio/playback_queue.h"

#include <algorithm>

namespace wl {
namespace {

// Output j lies at (phase + j x 24000) / rate queued samples; it interpolates between the sample
// there and the next one.
Samples interpolate(const Samples& taken, std::uint64_t phase, std::size_t frames, std::uint32_t rate) {
  Samples out(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const std::uint64_t position = phase + static_cast<std::uint64_t>(j) * voice_rate;
    const std::size_t k = static_cast<std::size_t>(position / rate);
    const float frac = static_cast<float>(position % rate) / static_cast<float>(rate);
    const float a = taken[k];
    // Reads one sample past k, which pull has made sure is there.
    const float b = taken[k + 1];
    out[j] = static_cast<std::int16_t>(std::clamp(a + (b - a) * frac, -32768.0f, 32767.0f));
  }
  return out;
}

}  // namespace

void PlaybackQueue::append(std::span<const std::int16_t> samples) {
  std::lock_guard guard(mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  if (samples_.size() > playback_queue_cap)
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - playback_queue_cap));
}

Samples PlaybackQueue::pull(std::size_t frames, std::uint32_t device_rate) {
  if (frames == 0 || device_rate == 0) return Samples(frames, 0);
  Samples taken;
  std::uint64_t phase = 0;
  {
    std::lock_guard guard(mutex_);
    if (!primed_) {
      if (samples_.size() < playback_prime_level) return Samples(frames, 0);
      primed_ = true;
      ++primes_;
    }
    phase = phase_;
    // For 480 frames at 48000 Hz from phase 0, the last output needs 241 samples but only 240 are
    // consumed; the extra one stays queued. At low rates consumption is the larger: one frame at
    // 8000 Hz uses 3.
    const std::uint64_t last = phase + static_cast<std::uint64_t>(frames - 1) * voice_rate;
    const std::uint64_t end = phase + static_cast<std::uint64_t>(frames) * voice_rate;
    const std::size_t needed = static_cast<std::size_t>(std::max(last / device_rate + 2, end / device_rate));
    // Nothing is consumed on an underrun, so the remaining samples count towards the next priming.
    if (samples_.size() < needed) {
      primed_ = false;
      phase_ = 0;
      ++underruns_;
      return Samples(frames, 0);
    }
    const auto consumed = static_cast<std::ptrdiff_t>(end / device_rate);
    // 512 frames at 44100 Hz consume 278 samples and carry 28200/44100 of a step over. The phase
    // is in units of the rate, so successive calls must use the same one.
    phase_ = end % device_rate;
    taken.assign(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(needed));
    samples_.erase(samples_.begin(), samples_.begin() + consumed);
  }
  return interpolate(taken, phase, frames, device_rate);
}

std::size_t PlaybackQueue::size() const {
  std::lock_guard guard(mutex_);
  return samples_.size();
}

}  // namespace wl
