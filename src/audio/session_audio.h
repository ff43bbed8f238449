#pragma once
// Voice both ways during a remote session, the same on host and viewer: the local microphone (or
// the test tone of TN_AUDIO_TONE) goes to the peer as 20 ms AudioPacket messages, and what the peer
// sends is played on the local speaker. Dropping the handle stops both directions.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shared/host_state.h"

namespace wl {

struct WireMessage;

// Which end of a session this is: each end's microphone follows the switch of its own role
// (viewer: `mic_on`, host: `host_mic_on`), so one process can be both without the one switch
// unmuting the other session.
enum class AudioRole : std::uint8_t { Viewer, Host };

// Receives every AudioPacket the microphone side produces; runs on the microphone thread.
using AudioSendSink = std::function<void(WireMessage)>;

struct SessionAudioCore;

class SessionAudio {
 public:
  SessionAudio() = default;
  explicit SessionAudio(std::shared_ptr<SessionAudioCore> core);
  SessionAudio(SessionAudio&&) noexcept = default;
  SessionAudio& operator=(SessionAudio&& other) noexcept;
  SessionAudio(const SessionAudio&) = delete;
  SessionAudio& operator=(const SessionAudio&) = delete;
  ~SessionAudio();

  bool running() const { return core_ != nullptr; }
  SessionAudioCore* core() const { return core_.get(); }

 private:
  void stop();
  std::shared_ptr<SessionAudioCore> core_;
};

// Sets the role's microphone switch (default switch, or TN_AUDIO_MIC = "1") and `sound_on` (default
// switch), then starts the playback thread and the microphone (or tone) thread; returns at once.
SessionAudio start_session_audio(std::shared_ptr<AudioSwitches> switches, AudioSendSink send, AudioRole role);

// One received AudioPacket, in arrival order; the sequence number is not used.
void receive_audio_block(SessionAudio& audio, std::uint32_t sequence, std::span<const std::uint8_t> block);

// Names of the microphones, sorted, each once.
std::vector<std::string> list_audio_endpoint_names();

// Samples waiting for the speaker (for diagnosis and tests).
std::size_t playback_queue_level(const SessionAudio& audio);

}  // namespace wl
