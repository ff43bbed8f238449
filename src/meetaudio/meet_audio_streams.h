#pragma once
// The two device callbacks of the meeting audio engine and the buffers between them and the engine:
// the microphone turns each device period into 48 kHz mono in the capture buffer; the speaker mixes
// the peers' queues, keeps exactly what it played as the echo reference and writes it to every
// channel at the device's rate. The callbacks only append, take or mix under their locks.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio/audio_device.h"

namespace wl {

inline constexpr std::uint32_t meet_rate = 48000;
inline constexpr std::size_t meet_frame_samples = 960;      // 20 ms
inline constexpr std::size_t meet_buffer_cap = 48000;       // one second
inline constexpr std::size_t peer_queue_cap = 19200;        // 400 ms per peer

struct PlayoutQueues {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::deque<std::int16_t>> queues;  // 48 kHz mono per peer
};

// Appends decoded peer audio at the back of its queue (created on first use); the queue then keeps
// only its newest 19,200 samples.
void queue_peer_audio(PlayoutQueues& playout, std::uint64_t peer, std::span<const std::int16_t> samples);

// 48 kHz mono float samples, oldest first, at most one second.
struct SampleStore {
  std::mutex mutex;
  std::vector<float> samples;
};

void append_newest(SampleStore& store, std::span<const float> samples);
// The first `count` samples, or none (and nothing taken) when fewer are there.
std::optional<std::vector<float>> take_front(SampleStore& store, std::size_t count);

struct CaptureTarget {
  std::shared_ptr<SampleStore> capture;
  std::uint32_t channels = 1;
  std::uint32_t rate = meet_rate;
};

struct PlayoutSource {
  std::shared_ptr<PlayoutQueues> playout;
  std::shared_ptr<SampleStore> echo_reference;
  std::uint32_t channels = 1;
  std::uint32_t rate = meet_rate;
};

// Microphone data callback (interleaved float values of one period).
void on_capture_data(const CaptureTarget& target, const platform::SampleBuffer& buffer);
// Speaker data callback: fills `buffer` (interleaved floats) completely.
void on_playout_data(const PlayoutSource& source, std::span<float> buffer);
void on_capture_error(const std::string& text);
void on_playout_error(const std::string& text);

}  // namespace wl
