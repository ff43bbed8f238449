#pragma once
// The meeting's two device streams: the speaker plays the mix of every remote peer's queued voice
// (48 kHz mono inside the meeting, converted to the device's rate and channels), the microphone
// delivers 48 kHz mono to `meeting_capture_buffer`. The meeting audio thread "meetaudio" hands the
// meetings engine one 960-sample microphone frame together with the matching played frame.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_device.h"

namespace wl {

inline constexpr std::uint32_t meeting_rate = 48000;
inline constexpr std::size_t meeting_frame_samples = 960;      // 20 ms
inline constexpr std::size_t meeting_buffer_cap = 48000;       // one second
inline constexpr std::size_t peer_queue_cap = 48000;           // one second per peer

struct PeerAudioMix {
  std::mutex mutex;
  std::map<std::uint64_t, std::deque<std::int16_t>> queues;  // 48 kHz mono per remote peer
  std::uint64_t depth = 1;  // callbacks' worth a peer must have queued to be mixed; 0 counts as 1
};

// A lock-guarded list of 48 kHz mono float samples, oldest first, at most one second.
struct MeetingSampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// Appends one decoded frame of a remote peer (48 kHz mono) at the back of its queue, creating the
// queue on first use; a queue keeps only its newest second, so a peer whose audio is not played
// (no speaker, a stalled stream) cannot grow it without end.
void append_peer_audio(PeerAudioMix& mix, std::uint64_t peer, std::span<const std::int16_t> samples);

struct MeetingOutputState {
  std::shared_ptr<PeerAudioMix> mix;
  std::shared_ptr<MeetingSampleBuffer> playback_reference;
  std::uint32_t channels = 1;
  std::uint32_t sample_rate = meeting_rate;
};

struct MeetingCaptureState {
  std::shared_ptr<MeetingSampleBuffer> capture_buffer;
  std::uint32_t channels = 1;
  std::uint32_t sample_rate = meeting_rate;
};

// The output stream's data callback: fills `buffer` (interleaved values) with the peers' mix.
void mix_meeting_output(const MeetingOutputState& state, std::span<float> buffer);
// The input stream's data callback: mono, 48 kHz, appended to the capture buffer (newest second kept).
void meeting_capture_callback(const MeetingCaptureState& state, const platform::SampleBuffer& buffer);
void meeting_output_error(const std::string& text);
void meeting_input_error(const std::string& text);

// Receives each 960-sample microphone frame with the 960 samples played at the same time.
using MeetingFrameHandler = std::function<void(std::span<const float> microphone, std::span<const float> played)>;

struct MeetingAudioDevices {
  std::optional<std::string> microphone;  // none: the system default
  std::optional<std::string> speaker;
};

// The meeting audio handle; dropping it stops the audio thread, which drops both streams.
class MeetingAudio {
 public:
  MeetingAudio(std::shared_ptr<PeerAudioMix> mix, std::jthread thread);
  MeetingAudio(MeetingAudio&&) noexcept = default;
  MeetingAudio& operator=(MeetingAudio&&) noexcept = default;
  ~MeetingAudio() = default;

  const std::shared_ptr<PeerAudioMix>& mix() const { return mix_; }

 private:
  std::shared_ptr<PeerAudioMix> mix_;
  std::jthread thread_;
};

MeetingAudio start_meeting_audio(MeetingAudioDevices devices, MeetingFrameHandler on_frames);

// Body of the thread "meetaudio".
void meeting_audio_engine(std::stop_token stop, std::shared_ptr<PeerAudioMix> mix, MeetingAudioDevices devices,
                          MeetingFrameHandler on_frames);

}  // namespace wl
