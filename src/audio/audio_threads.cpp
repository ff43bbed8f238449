// The playback, microphone and tone threads of one session audio.
#include <cmath>
#include <mutex>
#include <thread>

#include "audio/audio_preferences.h"
#include "audio/sample_convert.h"
#include "audio/session_audio_core.h"
#include "datafiles/folders.h"
#include "platform/audio/audio_device.h"

namespace wl {
namespace {

using platform::AudioDeviceInfo;
using platform::AudioDirection;

// Everything that differs between speaker and microphone, so that choosing a device and opening
// its stream can share one path. The format name and " nicht unterstuetzt" are appended to
// format_error, hence its trailing space.
struct DeviceRole {
  AudioDirection direction;
  const char* label;         // "Lautsprecher" / "Mikrofon"
  const char* no_device;     // error without any device
  const char* format_error;  // "...format {} nicht unterstuetzt"
};

constexpr DeviceRole speaker_role{AudioDirection::Output, "Lautsprecher", "kein Wiedergabegeraet", "Wiedergabeformat "};
constexpr DeviceRole microphone_role{AudioDirection::Input, "Mikrofon", "kein Aufnahmegeraet", "Aufnahmeformat "};

std::optional<AudioDeviceInfo> device_named(platform::AudioBackend& backend, AudioDirection direction,
                                            const std::string& wanted) {
  // A failed device query counts as "not found" here, so choose_device still goes on to the system
  // default.
  auto devices = backend.devices(direction);
  if (!devices) return std::nullopt;
  for (const auto& device : *devices)
    if (!device.name.empty() && device.name == wanted) return device;
  return std::nullopt;
}

// The preferred device by its exact name, else the system default.
Result<AudioDeviceInfo> choose_device(platform::AudioBackend& backend, const DeviceRole& role,
                                      const std::optional<std::string>& preferred) {
  if (preferred) {
    if (auto device = device_named(backend, role.direction, *preferred)) return *device;
    append_capture_log(std::string(role.label) + " '" + *preferred + "' nicht da - nehme den Standard");
  }
  auto fallback = backend.default_device(role.direction);
  if (!fallback) return fallback.error();
  // The query can succeed and still yield no device, which is an error of its own beside a failed
  // query.
  if (!*fallback) return fail(role.no_device);
  return **fallback;
}

// Chooses the device, checks its format and opens the stream; logs the device in use.
Result<std::unique_ptr<platform::AudioStream>> open_session_stream(const DeviceRole& role,
                                                                   const std::optional<std::string>& preferred,
                                                                   platform::AudioDataCallback on_data,
                                                                   platform::StreamConfig& config) {
  auto backend = platform::audio_backend();
  auto device = choose_device(*backend, role, preferred);
  if (!device) return device.error();
  // The caller's config must be filled before the stream is opened: the data callback holds a
  // reference to it and may run as soon as the stream exists.
  config = device->default_config;
  if (!session_format_supported(config.format))
    return fail(std::string(role.format_error) + std::string(platform::sample_format_name(config.format)) +
                " nicht unterstuetzt");
  // Captured by value below, because the error handler stays with the stream after this function
  // has returned.
  const std::string error_prefix = std::string(role.label) + "-Fehler: ";
  auto stream = backend->open_stream(role.direction, *device, config, std::move(on_data),
                                     [error_prefix](const std::string& text) { append_capture_log(error_prefix + text); });
  if (!stream) return stream.error();
  append_capture_log(std::string(role.label) + ": " + device->name + " @ " + std::to_string(config.sample_rate) +
                     " Hz, " + std::to_string(config.channels) + " Kanal(e)");
  return stream;
}

// Hands mono samples from the device callback to the microphone loop. The loop takes the whole
// list in one exchange under the lock, so resampling and sending never hold up the callback.
class CaptureBuffer {
 public:
  void append(const Samples& samples) {
    std::lock_guard guard(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  Samples take() {
    std::lock_guard guard(mutex_);
    return std::exchange(samples_, {});
  }

 private:
  std::mutex mutex_;
  Samples samples_;
};

}  // namespace

// Keeps the speaker stream open until stop is set; the samples themselves move in the callback,
// which pulls from the playback queue. An error returned here ends up in audio_error through
// spawn_audio_thread.
Status playback_thread(std::shared_ptr<SessionAudioCore> core) {
  platform::StreamConfig config;
  auto on_data = [core, &config](platform::SampleBuffer buffer) {
    // A channel count of 0 counts as 1, so the division below is defined.
    const std::uint16_t channels = std::max<std::uint16_t>(config.channels, 1);
    // Asks for one mono sample per frame: 960 stereo values are 480 frames, which at 48000 Hz use
    // up 240 queued samples.
    const Samples samples = core->playback_queue.pull(buffer.values / channels, config.sample_rate);
    write_playback_frames(buffer, channels, samples);
  };
  auto stream = open_session_stream(speaker_role, preferred_speaker(), on_data, config);
  if (!stream) return stream.error();
  while (!core->stop) std::this_thread::sleep_for(playback_poll);
  // The stream goes while config is still alive, since its callback reads config by reference.
  stream->reset();
  return {};
}

// Polls the captured audio, resamples it to the voice rate and cuts it into blocks of
// voice_block_samples; a remainder waits in pending for the next poll.
Status microphone_thread(std::shared_ptr<SessionAudioCore> core, AudioSendSink send) {
  platform::StreamConfig config;
  auto captured = std::make_shared<CaptureBuffer>();
  auto on_data = [captured, &config](platform::SampleBuffer buffer) {
    captured->append(capture_frames_to_mono(buffer, config.channels));
  };
  auto stream = open_session_stream(microphone_role, preferred_microphone(), on_data, config);
  if (!stream) return stream.error();
  Samples pending;
  std::uint32_t sequence = 0;
  while (!core->stop) {
    std::this_thread::sleep_for(microphone_poll);
    // Stop may have been set during the sleep; checking again keeps this pass from sending another
    // block.
    if (core->stop) break;
    // Taken before the switch is checked, so audio recorded while the microphone is off is
    // discarded instead of being sent later.
    const Samples taken = captured->take();
    if (taken.empty()) continue;
    if (!core->mic_switch()) {
      core->switches->level_out = 0;
      // Otherwise a partial block from before muting would be joined to the first speech after it.
      // The sequence number carries on unchanged.
      pending.clear();
      continue;
    }
    const Samples converted = resample(taken, config.sample_rate, voice_rate);
    pending.insert(pending.end(), converted.begin(), converted.end());
    std::size_t start = 0;
    for (; pending.size() - start >= voice_block_samples; start += voice_block_samples)
      send_voice_block(*core, send, std::span(pending).subspan(start, voice_block_samples), sequence);
    // Erased once after the loop, because the spans handed to send_voice_block point into pending.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
  }
  stream->reset();
  return {};
}

// Sends a 440 Hz sine in place of the microphone and opens no device. The phase lives outside the
// loop, so the wave continues smoothly from block to block.
Status tone_loop(std::shared_ptr<SessionAudioCore> core, AudioSendSink send) {
  // One sample's advance, about 0.1152 rad, so a full wave takes roughly 54.5 samples.
  constexpr float phase_step = 0.11519174f;  // 2 pi x 440 / 24000
  constexpr float full_turn = 6.2831855f;
  constexpr float amplitude = 12000.0f;
  float phase = 0.0f;
  std::uint32_t sequence = 0;
  Samples block(voice_block_samples);
  while (!core->stop) {
    std::this_thread::sleep_for(tone_period);
    if (core->stop) break;
    if (!core->mic_switch()) continue;
    for (auto& sample : block) {
      sample = static_cast<std::int16_t>(std::clamp(std::sin(phase) * amplitude, -32768.0f, 32767.0f));
      phase += phase_step;
      // Wrapping keeps the phase small, as a float that grew without end would lose the precision
      // of the step.
      if (phase > full_turn) phase -= full_turn;
    }
    send_voice_block(*core, send, block, sequence);
  }
  return {};
}

}  // namespace wl
