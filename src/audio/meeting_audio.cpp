/*
 * Carries meeting sound between the remote peers, the two devices and the frame handler. The
 * output callback mixes the peers' queues, plays the result and also stores it as the playback
 * reference, while the input callback stores the microphone as 48 kHz mono. The engine thread
 * opens both streams, then pairs one frame from each store and calls the handler. Queues and
 * stores are each guarded by their own mutex, and no function here holds two of them at once.
 */
#include "audio/meeting_audio.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace wl {
namespace {

using platform::AudioDirection;

// Short against the 20 ms frame, so a complete frame waits little longer than this before it is
// handed on.
constexpr auto engine_poll = std::chrono::milliseconds(4);

void keep_newest(std::vector<float>& samples, std::size_t cap) {
  if (samples.size() > cap) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(cap));
}

// Appending and trimming share one lock, so a reader never sees more than the cap.
void append_bounded(MeetingSampleBuffer& buffer, std::span<const float> samples) {
  std::lock_guard guard(buffer.mutex);
  buffer.samples.insert(buffer.samples.end(), samples.begin(), samples.end());
  keep_newest(buffer.samples, meeting_buffer_cap);
}

// The first `count` samples, or none when fewer are there.
std::optional<std::vector<float>> take_front(MeetingSampleBuffer& buffer, std::size_t count) {
  std::lock_guard guard(buffer.mutex);
  if (buffer.samples.size() < count) return std::nullopt;
  std::vector<float> front(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(count));
  buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(count));
  return front;
}

// Takes `need` samples from every peer that has need x depth queued and saturates the sums.
std::vector<std::int16_t> mix_peers(PeerAudioMix& mix, std::size_t need) {
  // Sums are 32 bits wide and clamped only after all peers are added: 30000 + 10000 - 9000 gives
  // 31000, where clipping midway would give 23767.
  std::vector<std::int32_t> sums(need, 0);
  std::lock_guard guard(mix.mutex);
  // With need 480 and depth 3 a peer must have 1440 samples queued, yet only 480 are taken. The
  // test runs on every call, so a peer that falls short is left out this time and keeps its
  // samples.
  const std::uint64_t threshold = need * std::max<std::uint64_t>(mix.depth, 1);
  if (need > 0) {
    for (auto& [peer, queue] : mix.queues) {
      if (queue.size() < threshold) continue;
      for (std::size_t k = 0; k < need; ++k) sums[k] += queue[k];
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(need));
    }
  }
  std::vector<std::int16_t> mixed(need);
  for (std::size_t k = 0; k < need; ++k) mixed[k] = static_cast<std::int16_t>(std::clamp(sums[k], -32768, 32767));
  return mixed;
}

// Averages each frame; channels must be at least 1, which the caller ensures. Five stereo values
// give three samples, the last being half of the lone value.
std::vector<float> to_mono(std::span<const float> values, std::size_t channels) {
  std::vector<float> mono;
  mono.reserve((values.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < values.size(); start += channels) {
    const std::size_t end = std::min(start + channels, values.size());
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += values[i];
    mono.push_back(sum / static_cast<float>(channels));  // a partial frame still counts all channels
  }
  return mono;
}

// Linear interpolation, each block on its own, with the output length rounded up: 441 samples at
// 44100 Hz become 480. An unknown rate of 0 passes the samples through unchanged.
std::vector<float> to_meeting_rate(const std::vector<float>& mono, std::uint32_t rate) {
  if (rate == meeting_rate || rate == 0 || mono.empty()) return mono;
  const std::size_t count = mono.size();
  const std::size_t out_count =
      static_cast<std::size_t>((static_cast<std::uint64_t>(count) * meeting_rate + rate - 1) / rate);
  std::vector<float> out(out_count);
  for (std::size_t i = 0; i < out_count; ++i) {
    const double position = static_cast<double>(i) * rate / meeting_rate;
    // Both indexes stop at the last sample, as the final outputs can lie beyond it: output 479 of
    // that example is at 440.08, so it repeats sample 440.
    const auto k = std::min(static_cast<std::size_t>(position), count - 1);
    const std::size_t next = std::min(k + 1, count - 1);
    const auto frac = static_cast<float>(position - static_cast<double>(k));
    out[i] = mono[k] + (mono[next] - mono[k]) * frac;
  }
  return out;
}

// Falls back to the default when the name is not found or the list cannot be read. A failed
// default query and a missing device both come back as none, so the caller reports them alike.
std::optional<platform::AudioDeviceInfo> chosen_device(platform::AudioBackend& backend, AudioDirection direction,
                                                       const std::optional<std::string>& name) {
  if (name) {
    if (auto devices = backend.devices(direction))
      for (const auto& device : *devices)
        if (device.name == *name) return device;
  }
  auto fallback = backend.default_device(direction);
  if (!fallback) return std::nullopt;
  return *fallback;
}

// Opens an F32 stream at the device's own rate and channel count; a failure goes the way of the
// stream's error callback and leaves the meeting without that stream.
template <class MakeCallback>
std::unique_ptr<platform::AudioStream> open_meeting_stream(platform::AudioBackend& backend, AudioDirection direction,
                                                           const std::optional<std::string>& name,
                                                           MakeCallback make_callback,
                                                           void (*on_error)(const std::string&)) {
  auto device = chosen_device(backend, direction, name);
  if (!device) {
    on_error(direction == AudioDirection::Input ? "kein Aufnahmegeraet" : "kein Wiedergabegeraet");
    return nullptr;
  }
  platform::StreamConfig config = device->default_config;
  // Both callbacks work on floats, and the output callback casts the buffer without checking its
  // format.
  config.format = platform::SampleFormat::F32;
  // The callback is made only now, because it stores its own copy of the channel count and rate
  // that the device settled.
  auto stream = backend.open_stream(direction, *device, config, make_callback(config), on_error);
  if (!stream) {
    on_error(stream.error_text());
    return nullptr;
  }
  return std::move(*stream);
}

}  // namespace

void append_peer_audio(PeerAudioMix& mix, std::uint64_t peer, std::span<const std::int16_t> samples) {
  std::lock_guard guard(mix.mutex);
  auto& queue = mix.queues[peer];
  queue.insert(queue.end(), samples.begin(), samples.end());
  // Drops the oldest samples: 47900 queued plus 960 new make 48860, so the first 860 go.
  if (queue.size() > peer_queue_cap)
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - peer_queue_cap));
}

void mix_meeting_output(const MeetingOutputState& state, std::span<float> buffer) {
  const std::size_t c = std::max<std::uint32_t>(state.channels, 1);
  const std::size_t frames = buffer.size() / c;
  const std::uint64_t r = std::max<std::uint32_t>(state.sample_rate, 1);
  // The 48 kHz samples that cover this buffer: 441 frames at 44100 Hz need 480.
  const auto need = static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * meeting_rate / r);
  const std::vector<std::int16_t> mixed = mix_peers(*state.mix, need);
  std::vector<float> played(need);
  for (std::size_t k = 0; k < need; ++k) played[k] = static_cast<float>(mixed[k]) / 32768.0f;
  // Stored before conversion to the device rate, so the reference has the same rate as the
  // microphone frames. Silence is stored too when no peer was mixed, which keeps the reference
  // moving with the speaker.
  if (need > 0) append_bounded(*state.playback_reference, played);
  for (std::size_t i = 0; i < frames; ++i) {
    float value = 0.0f;
    // At equal rates need equals frames, so the index stays in range.
    if (state.sample_rate == meeting_rate) {
      value = played[i];
    } else if (need > 0) {
      // Other rates hold the sample at or before the position without interpolating: at 96000 Hz
      // frames 0 and 1 both play sample 0, frames 2 and 3 sample 1.
      const auto held = static_cast<std::size_t>(static_cast<double>(i) * meeting_rate / static_cast<double>(r));
      value = played[std::min(held, need - 1)];
    }
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(i * c), c, value);
  }
  // Values left over after the last whole frame are silenced, so no part of the buffer stays
  // unwritten.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * c), buffer.end(), 0.0f);
}

void meeting_capture_callback(const MeetingCaptureState& state, const platform::SampleBuffer& buffer) {
  // The cast below is valid only for float data.
  if (buffer.format != platform::SampleFormat::F32 || buffer.values == 0) return;
  const std::span<const float> values(static_cast<const float*>(buffer.data), buffer.values);
  const auto mono = to_mono(values, std::max<std::uint32_t>(state.channels, 1));
  append_bounded(*state.capture_buffer, to_meeting_rate(mono, state.sample_rate));
}

void meeting_output_error(const std::string& text) { std::cerr << "Lautsprecher: " << text << '\n'; }
void meeting_input_error(const std::string& text) { std::cerr << "Mikrofon: " << text << '\n'; }

// Destroying the jthread requests stop and joins, so dropping the handle waits for a running
// handler call. It must therefore not be dropped from within on_frames, which runs on that same
// thread.
MeetingAudio::MeetingAudio(std::shared_ptr<PeerAudioMix> mix, std::jthread thread)
    : mix_(std::move(mix)), thread_(std::move(thread)) {}

MeetingAudio start_meeting_audio(MeetingAudioDevices devices, MeetingFrameHandler on_frames) {
  auto mix = std::make_shared<PeerAudioMix>();
  // The jthread passes its own stop token as the first argument; mix is copied because the handle
  // shares it with the engine.
  std::jthread thread(meeting_audio_engine, mix, std::move(devices), std::move(on_frames));
  pthread_setname_np(thread.native_handle(), "meetaudio");
  return MeetingAudio(std::move(mix), std::move(thread));
}

// Owns both streams for the life of the thread. If the microphone does not open, no frame ever
// completes and the handler is not called, while the speaker keeps playing.
void meeting_audio_engine(std::stop_token stop, std::shared_ptr<PeerAudioMix> mix, MeetingAudioDevices devices,
                          MeetingFrameHandler on_frames) {
  auto capture = std::make_shared<MeetingSampleBuffer>();
  auto reference = std::make_shared<MeetingSampleBuffer>();
  auto backend = platform::audio_backend();
  auto input = open_meeting_stream(
      *backend, AudioDirection::Input, devices.microphone,
      [capture](const platform::StreamConfig& config) {
        return [state = MeetingCaptureState{capture, config.channels, config.sample_rate}](platform::SampleBuffer b) {
          meeting_capture_callback(state, b);
        };
      },
      meeting_input_error);
  auto output = open_meeting_stream(
      *backend, AudioDirection::Output, devices.speaker,
      [mix, reference](const platform::StreamConfig& config) {
        return [state = MeetingOutputState{mix, reference, config.channels, config.sample_rate}](
                   platform::SampleBuffer b) { mix_meeting_output(state, {static_cast<float*>(b.data), b.values}); };
      },
      meeting_output_error);
  while (!stop.stop_requested()) {
    // The microphone sets the pace: the thread sleeps only when less than a frame is there, so a
    // backlog is worked off without pauses.
    auto microphone = take_front(*capture, meeting_frame_samples);
    if (!microphone) {
      std::this_thread::sleep_for(engine_poll);
      continue;
    }
    auto played = take_front(*reference, meeting_frame_samples);
    // Without enough played audio, for instance with no speaker, the handler still gets a full
    // frame, of silence.
    if (!played) played = std::vector<float>(meeting_frame_samples, 0.0f);
    if (on_frames) on_frames(*microphone, *played);
  }
}

}  // namespace wl
