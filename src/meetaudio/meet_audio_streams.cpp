/*
 * Turns device callbacks into 48 kHz mono samples and back. A captured period is averaged to one
 * channel, resampled and appended to the capture store; a playout period drains the peer queues
 * into one mix, which goes to the echo reference and then to the device. Each shared buffer has
 * its own mutex, and no function here holds two of them at once. When a buffer is full, the oldest
 * samples are discarded so that delay stays bounded.
 */
#include "meetaudio/meet_audio_streams.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace wl {
namespace {

// A device without a readable rate is taken to run at the meeting rate, never divided by.
std::uint32_t usable_rate(std::uint32_t rate) { return rate == 0 ? meet_rate : rate; }

// A count of 0 passes through like mono, so it never reaches the division. An incomplete last
// group is dropped: 7 values on 2 channels give 3 samples.
std::vector<float> to_mono(std::span<const float> values, std::uint32_t channels) {
  if (channels <= 1) return {values.begin(), values.end()};
  std::vector<float> mono;
  mono.reserve(values.size() / channels);
  for (std::size_t start = 0; start + channels <= values.size(); start += channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += values[start + c];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

// Linear interpolation within this period alone; nothing carries over between periods.
std::vector<float> to_meet_rate(std::vector<float> mono, std::uint32_t rate) {
  if (rate == meet_rate || mono.empty()) return mono;
  const std::size_t n = mono.size();
  // At 44,100 Hz a period of 441 samples becomes 441 * 48000 / 44100 = 480 samples.
  const auto out_count = static_cast<std::size_t>(std::round(static_cast<double>(n) * meet_rate / rate));
  std::vector<float> out(out_count);
  for (std::size_t i = 0; i < out_count; ++i) {
    const double position = static_cast<double>(i) * rate / meet_rate;
    const auto j = std::min(static_cast<std::size_t>(position), n - 1);
    const auto t = static_cast<float>(position - static_cast<double>(j));
    // The neighbour index is clamped because the last outputs can lie beyond the final input: with
    // 441 samples at 44,100 Hz, output 479 sits at 440.08 and repeats sample 440.
    out[i] = (1.0f - t) * mono[j] + t * mono[std::min(j + 1, n - 1)];
  }
  return out;
}

std::vector<float> mix_peers(PlayoutQueues& playout, std::size_t n) {
  // Summing in 32 bits and clipping once at the end keeps the result independent of peer order:
  // 30000 + 10000 - 20000 gives 20000, where clipping after each step would give 12767.
  std::vector<std::int32_t> sums(n, 0);
  {
    std::lock_guard guard(playout.mutex);
    for (auto& [peer, queue] : playout.queues) {
      if (n == 0 || queue.size() < n) continue;  // a short queue keeps its samples for later
      for (std::size_t k = 0; k < n; ++k) sums[k] += queue[k];
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  std::vector<float> mixed(n);
  for (std::size_t k = 0; k < n; ++k) mixed[k] = static_cast<float>(std::clamp(sums[k], -32768, 32767)) / 32768.0f;
  return mixed;
}

}  // namespace

void queue_peer_audio(PlayoutQueues& playout, std::uint64_t peer, std::span<const std::int16_t> samples) {
  std::lock_guard guard(playout.mutex);
  auto& queue = playout.queues[peer];
  queue.insert(queue.end(), samples.begin(), samples.end());
  // 19,000 queued samples plus 960 new ones make 19,960, so the oldest 760 go.
  if (queue.size() > peer_queue_cap)
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - peer_queue_cap));
}

void append_newest(SampleStore& store, std::span<const float> samples) {
  std::lock_guard guard(store.mutex);
  store.samples.insert(store.samples.end(), samples.begin(), samples.end());
  if (store.samples.size() > meet_buffer_cap)
    store.samples.erase(store.samples.begin(),
                        store.samples.end() - static_cast<std::ptrdiff_t>(meet_buffer_cap));
}

std::optional<std::vector<float>> take_front(SampleStore& store, std::size_t count) {
  std::lock_guard guard(store.mutex);
  if (store.samples.size() < count) return std::nullopt;
  const auto end = store.samples.begin() + static_cast<std::ptrdiff_t>(count);
  std::vector<float> front(store.samples.begin(), end);
  store.samples.erase(store.samples.begin(), end);
  return front;
}

void on_capture_data(const CaptureTarget& target, const platform::SampleBuffer& buffer) {
  if (buffer.format != platform::SampleFormat::F32 || buffer.values == 0 || !buffer.data) return;
  const std::span<const float> values(static_cast<const float*>(buffer.data), buffer.values);
  append_newest(*target.capture, to_meet_rate(to_mono(values, target.channels), usable_rate(target.rate)));
}

void on_playout_data(const PlayoutSource& source, std::span<float> buffer) {
  const std::size_t channels = std::max<std::uint32_t>(source.channels, 1);
  const std::uint64_t rate = usable_rate(source.rate);
  const std::size_t frames = buffer.size() / channels;
  // The fraction is cut off: 512 device frames at 44,100 Hz consume 557 meeting samples, not
  // 557.28.
  const auto n = static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * meet_rate / rate);
  const std::vector<float> mixed = mix_peers(*source.playout, n);
  // Silence is appended too, so the reference advances even when no peer has audio.
  if (n > 0) append_newest(*source.echo_reference, mixed);
  // Clearing first also silences a tail too short for a whole frame, which the loop below does not
  // reach.
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  // Away from 48 kHz, the index is scaled back: device frame 100 at 44,100 Hz plays mixed[108].
  for (std::size_t i = 0; i < frames; ++i) {
    float value = 0.0f;
    if (rate == meet_rate)
      value = i < n ? mixed[i] : 0.0f;
    else if (n > 0)
      value = mixed[std::min<std::size_t>(i * meet_rate / rate, n - 1)];  // the nearest earlier sample
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, value);
  }
}

void on_capture_error(const std::string& text) { std::cerr << "Mikrofon: " << text << '\n'; }
void on_playout_error(const std::string& text) { std::cerr << "Lautsprecher: " << text << '\n'; }

}  // namespace wl
