#pragma once
// What one session audio's threads share (internal to session audio).
#include <atomic>
#include <memory>
#include <span>

#include "audio/audio_dump.h"
#include "audio/playback_queue.h"
#include "audio/session_audio.h"
#include "base/result.h"

namespace wl {

struct SessionAudioCore {
  std::atomic<bool> stop{false};
  std::shared_ptr<AudioSwitches> switches;
  AudioRole role = AudioRole::Viewer;
  PlaybackQueue playback_queue;
  AudioDump dump;

  std::atomic<bool>& mic_switch() const { return role == AudioRole::Host ? switches->host_mic_on : switches->mic_on; }
};

// Poll intervals of the three threads.
inline constexpr auto playback_poll = std::chrono::milliseconds(50);
inline constexpr auto microphone_poll = std::chrono::milliseconds(10);
inline constexpr auto tone_period = std::chrono::milliseconds(20);

// Measures, encodes and sends one 480-sample block with the next sequence number.
void send_voice_block(SessionAudioCore& core, const AudioSendSink& send, std::span<const std::int16_t> block,
                      std::uint32_t& sequence);

Status playback_thread(std::shared_ptr<SessionAudioCore> core);
Status microphone_thread(std::shared_ptr<SessionAudioCore> core, AudioSendSink send);
Status tone_loop(std::shared_ptr<SessionAudioCore> core, AudioSendSink send);

}  // namespace wl
