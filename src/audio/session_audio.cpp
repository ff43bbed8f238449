/*
 * Starts and stops session audio and takes in received blocks. One detached thread sends
 * microphone or tone blocks and another plays the queue that receive_audio_block fills. The
 * threads share the core with the handle and keep it alive after the handle lets go, so a stop is
 * only a flag that they poll.
 */
#include "audio/session_audio.h"

#include <algorithm>
#include <thread>

#include "audio/audio_preferences.h"
#include "audio/session_audio_core.h"
#include "base/env.h"
#include "platform/audio/audio_device.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

bool env_mic_forced() {
  const auto value = env_text("TN_AUDIO_MIC");
  return value && *value == "1";
}

void record_failure(AudioSwitches& switches, std::string_view prefix, const Error& error) {
  switches.audio_error.set(std::string(prefix) + ": " + error.text);
}

// The closure owns its switches and a copy of the prefix, since the detached thread can outlive
// the caller. An error from the body lands in audio_error, and the other audio thread carries on.
template <class Body>
void spawn_audio_thread(std::shared_ptr<AudioSwitches> switches, std::string_view prefix, Body body) {
  std::jthread([switches = std::move(switches), prefix = std::string(prefix), body = std::move(body)]() mutable {
    if (auto result = body(); !result) record_failure(*switches, prefix, result.error());
  }).detach();
}

}  // namespace

SessionAudio::SessionAudio(std::shared_ptr<SessionAudioCore> core) : core_(std::move(core)) {}

SessionAudio& SessionAudio::operator=(SessionAudio&& other) noexcept {
  if (this != &other) {
    // The session held so far must be stopped first: its threads own the core too and would run on
    // if the pointer were merely replaced.
    stop();
    core_ = std::move(other.core_);
  }
  return *this;
}

SessionAudio::~SessionAudio() { stop(); }

// The threads are not waited for: each sees the flag within its poll interval and closes its stream.
void SessionAudio::stop() {
  // Already stopped or moved from, so stopping twice does nothing.
  if (!core_) return;
  core_->stop = true;
  core_->dump.finish();
  core_.reset();
}

void send_voice_block(SessionAudioCore& core, const AudioSendSink& send, std::span<const std::int16_t> block,
                      std::uint32_t& sequence) {
  core.switches->level_out = block_level(block);
  Bytes encoded = adpcm_encode(block);
  // Counted up before sending, so the first packet carries 1; the counter belongs to the calling
  // loop.
  ++sequence;
  send(WireMessage{wire::AudioPacket{sequence, std::move(encoded)}});
  ++core.switches->packets_sent;
}

SessionAudio start_session_audio(std::shared_ptr<AudioSwitches> switches, AudioSendSink send, AudioRole role) {
  auto core = std::make_shared<SessionAudioCore>();
  core->switches = switches;
  core->role = role;
  // Set before the threads start, as the sending loops read this switch.
  core->mic_switch() = default_mic_switch() || env_mic_forced();
  switches->sound_on = default_sound_switch();
  if (const auto path = env_text("TN_AUDIO_DUMP")) core->dump.open(*path);
  const bool tone = env_is_set("TN_AUDIO_TONE");
  spawn_audio_thread(switches, "Mikrofon", [core, send = std::move(send), tone]() {
    // With the tone on, no input device is opened at all.
    return tone ? tone_loop(core, send) : microphone_thread(core, send);
  });
  spawn_audio_thread(switches, "Lautsprecher", [core]() { return playback_thread(core); });
  return SessionAudio(std::move(core));
}

// The sequence number is ignored: blocks are queued in the order they arrive.
void receive_audio_block(SessionAudio& audio, std::uint32_t, std::span<const std::uint8_t> block) {
  SessionAudioCore* core = audio.core();
  if (!core) return;
  // Counted ahead of the checks, so blocks that are too short or decode to nothing are included.
  ++core->switches->packets_received;
  if (block.size() < 3) return;
  const Samples samples = adpcm_decode(block);
  if (samples.empty()) return;
  core->switches->level_in = block_level(samples);
  core->dump.write(samples);
  // With the sound off, the level and the dump still follow the incoming voice; only the queue
  // gets nothing.
  if (core->switches->sound_on) core->playback_queue.append(samples);
}

std::size_t playback_queue_level(const SessionAudio& audio) {
  return audio.core() ? audio.core()->playback_queue.size() : 0;
}

std::vector<std::string> list_audio_endpoint_names() {
  auto devices = platform::audio_backend()->devices(platform::AudioDirection::Input);
  std::vector<std::string> names;
  if (!devices) return names;
  for (const auto& device : *devices)
    if (!device.name.empty()) names.push_back(device.name);
  // Sorting brings equal names together, which unique needs to remove duplicates.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace wl
