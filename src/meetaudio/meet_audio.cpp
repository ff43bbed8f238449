/*
 * Runs the meeting's sound: picks the devices, starts a detached engine thread and hands the
 * caller a handle of shared cells plus the receiving end of a frame channel. The device callbacks
 * fill two sample stores, one from the microphone and one with what was played. The engine takes
 * matching frames from both, sends them through echo canceller and noise gate, and passes 16-bit
 * frames to the channel. It ends when the stop cell is set or the receiving end disappears.
 */
#include "meetaudio/meet_audio.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>

#include "meetaudio/echo_canceller.h"
#include "meetaudio/noise_gate.h"

namespace wl {
namespace {

using platform::AudioDirection;
using platform::AudioDeviceInfo;

// Wait between looks at the capture store; a frame lasts 20 ms, so the pause adds little delay.
constexpr auto engine_poll = std::chrono::milliseconds(4);

// An exact name match wins. A name that is no longer present falls back to the default device
// without an error, while a failed listing is returned as one. The default has two ways to be
// missing: the query fails, or it succeeds and holds no device, which gives none_text.
Result<AudioDeviceInfo> choose_device(platform::AudioBackend& backend, AudioDirection direction,
                                      const std::optional<std::string>& name, const char* none_text) {
  if (name && !name->empty()) {
    auto devices = backend.devices(direction);
    if (!devices) return devices.error();
    for (const auto& device : *devices)
      if (!device.name.empty() && device.name == *name) return device;
  }
  auto fallback = backend.default_device(direction);
  if (!fallback) return fallback.error();
  if (!*fallback) return fail(none_text);
  return **fallback;
}

// A failed query looks the same as having no devices. Unnamed devices are left out, since
// choose_device couldn't select them by name either.
std::vector<std::string> device_names(platform::AudioBackend& backend, AudioDirection direction) {
  std::vector<std::string> names;
  auto devices = backend.devices(direction);
  if (!devices) return names;
  for (const auto& device : *devices)
    if (!device.name.empty()) names.push_back(device.name);
  return names;
}

template <class T>
SharedCell<T> cell(T initial) {
  return std::make_shared<std::atomic<T>>(initial);
}

// A default format without channels or rate cannot drive a stream (and would be divided by).
Status readable_format(const AudioDeviceInfo& device) {
  if (device.default_config.channels == 0 || device.default_config.sample_rate == 0)
    return fail("Standardformat von '" + device.name + "' nicht lesbar");
  return {};
}

platform::StreamConfig float_config(const AudioDeviceInfo& device) {
  return {device.default_config.sample_rate, device.default_config.channels, platform::SampleFormat::F32};
}

std::int16_t to_i16(float x) { return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f); }

// What the processing remembers from frame to frame; one instance serves the engine's whole run.
struct Processor {
  EchoCanceller canceller;
  NoiseGate gate;
};

// Two hops through the canceller, then the gate with the cells' settings; the gate's findings go
// back into the cells.
AudioFrame process_frame(Processor& processor, const std::vector<float>& mic, const std::vector<float>& reference,
                         const MeetAudioJob& job) {
  std::vector<float> cleaned(meet_frame_samples);
  for (std::size_t at = 0; at < meet_frame_samples; at += echo_hop) {
    const auto hop = processor.canceller.process_hop(std::span<const float, echo_hop>(mic.data() + at, echo_hop),
                                                     std::span<const float, echo_hop>(reference.data() + at, echo_hop));
    std::copy(hop.begin(), hop.end(), cleaned.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const GateResult gate = processor.gate.process(cleaned, job.gate_on->load(), job.gate_strictness->load());
  job.gate_open->store(gate.open);
  // Without a new finding the cell keeps the last reported noise floor.
  if (gate.noise_floor) job.noise_floor->store(*gate.noise_floor);
  AudioFrame frame(meet_frame_samples, 0);
  // Muting replaces only the output with zeros. Canceller and gate have already run, so they stay
  // adapted for the moment of unmuting, and the receiver keeps getting frames at the same pace.
  if (!job.mute->load()) std::transform(cleaned.begin(), cleaned.end(), frame.begin(), to_i16);
  return frame;
}

}  // namespace

MeetAudio& MeetAudio::operator=(MeetAudio&& other) noexcept {
  if (this != &other) {
    // Has to come before the moves, which replace the stop cell the running engine listens to.
    // Replacing `frames` also releases the old channel, so that engine's next send fails and ends
    // its loop.
    request_stop();
    frames = std::move(other.frames);
    mic_name = std::move(other.mic_name);
    speaker_name = std::move(other.speaker_name);
    playout = std::move(other.playout);
    mute = std::move(other.mute);
    gate_on = std::move(other.gate_on);
    gate_strictness = std::move(other.gate_strictness);
    gate_open = std::move(other.gate_open);
    noise_floor = std::move(other.noise_floor);
    stop = std::move(other.stop);
  }
  return *this;
}

// Missing devices are reported to the caller here, but the streams are opened later on the engine
// thread. Success therefore doesn't mean that sound is running; if opening fails, the holder
// notices it by the channel's sender being gone.
Result<MeetAudio> start_meeting_audio(const std::optional<std::string>& mic_name,
                                      const std::optional<std::string>& speaker_name) {
  auto backend = platform::audio_backend();
  auto microphone = choose_device(*backend, AudioDirection::Input, mic_name, "kein Mikrofon gefunden");
  if (!microphone) return microphone.error();
  auto speaker = choose_device(*backend, AudioDirection::Output, speaker_name, "kein Lautsprecher gefunden");
  if (!speaker) return speaker.error();

  MeetAudio audio;
  audio.mic_name = microphone->name;
  audio.speaker_name = speaker->name;
  audio.playout = std::make_shared<PlayoutQueues>();
  audio.mute = cell(false);
  audio.gate_on = cell(true);
  audio.gate_strictness = cell(default_gate_strictness);
  audio.gate_open = cell(true);
  audio.noise_floor = cell(std::uint32_t{0});
  audio.stop = cell(false);
  // The members are filled by position, and mute, gate_on, gate_open and stop are all bool cells,
  // so a swapped pair would still compile.
  MeetAudioJob job{*microphone, *speaker, backend, audio.playout, audio.mute, audio.gate_on,
                   audio.gate_open, audio.stop, audio.gate_strictness, audio.noise_floor};
  auto [sender, receiver] = make_frame_channel();
  audio.frames = std::move(receiver);
  try {
    std::thread thread(run_meeting_audio_thread, std::move(job), std::move(sender));
    // The name is set before detach, because the thread object has no valid native handle
    // afterwards.
    pthread_setname_np(thread.native_handle(), "meetaudio");
    thread.detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return audio;
}

AudioDeviceNames list_audio_devices() {
  auto backend = platform::audio_backend();
  return {device_names(*backend, AudioDirection::Input), device_names(*backend, AudioDirection::Output)};
}

// Opens both streams, then loops until it is told to stop. A stop that arrives before the start
// returns without touching the devices.
Status meeting_audio_engine(MeetAudioJob job, FrameSender& frames) {
  if (job.stop->load()) return {};
  if (auto ok = readable_format(job.microphone); !ok) return ok;
  if (auto ok = readable_format(job.speaker); !ok) return ok;
  // Each store is shared with a stream callback, which holds its own reference.
  auto capture = std::make_shared<SampleStore>();
  auto echo_reference = std::make_shared<SampleStore>();
  const auto in_config = float_config(job.microphone);
  const auto out_config = float_config(job.speaker);
  auto input = job.backend->open_stream(
      AudioDirection::Input, job.microphone, in_config,
      [target = CaptureTarget{capture, in_config.channels, in_config.sample_rate}](platform::SampleBuffer buffer) {
        on_capture_data(target, buffer);
      },
      on_capture_error);
  if (!input) return input.error();
  auto output = job.backend->open_stream(
      AudioDirection::Output, job.speaker, out_config,
      [source = PlayoutSource{job.playout, echo_reference, out_config.channels, out_config.sample_rate}](
          platform::SampleBuffer buffer) {
        // Buffers in another format or without data are left alone, since the cast to float would
        // be wrong for them.
        if (buffer.format == platform::SampleFormat::F32 && buffer.data)
          on_playout_data(source, {static_cast<float*>(buffer.data), buffer.values});
      },
      on_playout_error);
  if (!output) return output.error();
  auto processor = std::make_unique<Processor>();

  while (true) {
    // The microphone sets the pace: nothing is processed until a whole frame of it is waiting.
    auto mic = take_front(*capture, meet_frame_samples);
    if (!mic) {
      std::this_thread::sleep_for(engine_poll);
      if (job.stop->load()) break;
      continue;
    }
    auto reference = take_front(*echo_reference, meet_frame_samples);
    // With too little played sound on hand, silence stands in as the reference, so the microphone
    // frame still goes out without delay.
    if (!reference) reference = std::vector<float>(meet_frame_samples, 0.0f);
    // A failed send means the handle's receiving end is gone, which ends the engine even if nobody
    // set the stop cell.
    if (!frames.send(process_frame(*processor, *mic, *reference, job))) break;
    if (job.stop->load()) break;
  }
  processor.reset();
  output->reset();
  input->reset();
  return {};
}

// Owns the sending end, so it is destroyed when this function returns, after an error as well as
// after a normal stop. Only errors are printed.
void run_meeting_audio_thread(MeetAudioJob job, FrameSender frames) {
  if (auto ended = meeting_audio_engine(std::move(job), frames); !ended)
    std::cerr << "Ton-Geraete: " << ended.error_text() << '\n';
}

}  // namespace wl
