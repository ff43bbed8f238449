#pragma once
// The meeting audio engine: one microphone and one speaker for a meeting. The thread "meetaudio"
// turns every 20 ms of captured audio into a cleaned frame of 960 signed 16-bit samples (48 kHz
// mono, echo canceller and noise gate) on the frame channel; the speaker plays the mix of the peer
// queues and keeps what it played as the echo reference.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "meetaudio/frame_channel.h"
#include "meetaudio/meet_audio_streams.h"
#include "platform/audio/audio_device.h"

namespace wl {

template <class T>
using SharedCell = std::shared_ptr<std::atomic<T>>;

// The handle; moved, never copied. Dropping it sets `stop` first; the engine then ends within one
// poll interval and closes both devices.
struct MeetAudio {
  MeetAudio() = default;
  MeetAudio(MeetAudio&&) noexcept = default;
  MeetAudio& operator=(MeetAudio&& other) noexcept;
  ~MeetAudio() { request_stop(); }

  FrameReceiver frames;
  std::string mic_name;
  std::string speaker_name;
  std::shared_ptr<PlayoutQueues> playout;
  SharedCell<bool> mute;
  SharedCell<bool> gate_on;
  SharedCell<std::uint32_t> gate_strictness;
  SharedCell<bool> gate_open;         // written by the engine only
  SharedCell<std::uint32_t> noise_floor;  // floor x 10,000; written by the engine only
  SharedCell<bool> stop;

 private:
  void request_stop() {
    if (stop) stop->store(true);
  }
};

// Chooses both devices (no name or an empty one: the default; a name is matched byte for byte,
// else the default) and starts the engine thread, which opens them.
Result<MeetAudio> start_meeting_audio(const std::optional<std::string>& mic_name,
                                      const std::optional<std::string>& speaker_name);

struct AudioDeviceNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
// Both directions in the device layer's order; a direction that cannot be listed is empty.
AudioDeviceNames list_audio_devices();

// What the engine thread works with: the chosen devices, the engine's ends of the cells and queues.
struct MeetAudioJob {
  platform::AudioDeviceInfo microphone;
  platform::AudioDeviceInfo speaker;
  std::shared_ptr<platform::AudioBackend> backend;
  std::shared_ptr<PlayoutQueues> playout;
  SharedCell<bool> mute, gate_on, gate_open, stop;
  SharedCell<std::uint32_t> gate_strictness, noise_floor;
};

// The engine loop; returns when stopped, when the receiving end is gone, or with a set-up error.
Status meeting_audio_engine(MeetAudioJob job, FrameSender& frames);
// Thread body: the engine, and "Ton-Geraete: {}" on standard error when it fails; the channel's
// sending end goes only after that line, so a holder that sees it gone has the whole story.
void run_meeting_audio_thread(MeetAudioJob job, FrameSender frames);

}  // namespace wl
