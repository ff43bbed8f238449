#include "platform/audio/rtaudio_backend.h"

#include "platform/audio/sound_server_check.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>

namespace wl::platform {
namespace {

// One device period of 10 ms: short enough for voice, long enough for a loaded machine.
constexpr std::uint32_t periods_per_second = 100;
constexpr std::uint32_t fallback_rate = 48000;
// Periods the sound server may hold for an output stream; without a bound it buffers two seconds,
// far too late for a conversation.
constexpr unsigned server_periods = 4;

// The library knows no unsigned 16-bit samples: such streams run as signed 16-bit with the top bit
// flipped at the edge.
RtAudioFormat library_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return RTAUDIO_SINT8;
    case SampleFormat::I16:
    case SampleFormat::U16: return RTAUDIO_SINT16;
    case SampleFormat::I24: return RTAUDIO_SINT24;
    case SampleFormat::I32: return RTAUDIO_SINT32;
    case SampleFormat::F32: return RTAUDIO_FLOAT32;
    case SampleFormat::F64: return RTAUDIO_FLOAT64;
  }
  return RTAUDIO_FLOAT32;
}

// The sound server converts any format; the device's own default is its best native one.
SampleFormat default_format(RtAudioFormat native) {
  if (native & RTAUDIO_FLOAT32) return SampleFormat::F32;
  if (native & RTAUDIO_SINT16) return SampleFormat::I16;
  if (native & RTAUDIO_SINT32) return SampleFormat::I32;
  if (native & RTAUDIO_SINT24) return SampleFormat::I24;
  if (native & RTAUDIO_FLOAT64) return SampleFormat::F64;
  if (native & RTAUDIO_SINT8) return SampleFormat::I8;
  return SampleFormat::F32;
}

// The library's sound-server enumeration keeps shared state: one caller at a time enumerates or
// opens a stream.
std::mutex library_mutex;

std::unique_ptr<RtAudio> open_library() {
  auto library = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
  library->showWarnings(false);
  return library;
}

std::string library_error_text(const std::exception& error) {
  std::string text = error.what();
  return text.empty() ? std::string("Audiogeraet-Fehler") : text;
}

void flip_top_bits(void* data, std::size_t values) {
  std::span<std::uint16_t> samples(static_cast<std::uint16_t*>(data), values);
  for (auto& s : samples) s ^= 0x8000;
}

class RtAudioStream;
// The library's error callback carries no context: errors of a running stream are raised on the
// stream's own thread, the same thread that runs its data callback.
thread_local RtAudioStream* stream_on_this_thread = nullptr;

class RtAudioStream final : public AudioStream {
 public:
  RtAudioStream(std::unique_ptr<RtAudio> library, SampleFormat format, std::uint16_t channels,
                AudioDataCallback on_data, AudioErrorCallback on_error)
      : library_(std::move(library)), format_(format), channels_(channels), on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~RtAudioStream() override {
    try {
      if (library_->isStreamRunning()) library_->abortStream();
      if (library_->isStreamOpen()) library_->closeStream();
    } catch (const std::exception&) {
    }
  }

  Status open(AudioDirection direction, unsigned device, std::uint32_t rate) {
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device;
    parameters.nChannels = channels_;
    unsigned frames = std::max<std::uint32_t>(rate / periods_per_second, 32);
    RtAudio::StreamOptions options;
    options.streamName = "Wendloop";
    options.numberOfBuffers = server_periods;
    const bool output = direction == AudioDirection::Output;
    stream_on_this_thread = this;
    begin_opening();
    try {
      std::lock_guard guard(library_mutex);
      library_->openStream(output ? &parameters : nullptr, output ? nullptr : &parameters, library_format(format_),
                           rate, &frames, &RtAudioStream::on_library_data, this, &options,
                           &RtAudioStream::on_library_error);
      if (open_error().empty()) library_->startStream();
    } catch (const std::exception& error) {
      set_open_error(library_error_text(error));
    }
    std::string error = finish_opening();
    stream_on_this_thread = nullptr;
    if (error.empty() && !library_->isStreamRunning()) error = "Audiostrom laeuft nicht";
    if (!error.empty()) return fail(error);
    return {};
  }

 private:
  static int on_library_data(void* output, void* input, unsigned frames, double, RtAudioStreamStatus, void* self) {
    auto* stream = static_cast<RtAudioStream*>(self);
    stream_on_this_thread = stream;
    stream->deliver(output ? output : input, static_cast<std::size_t>(frames) * stream->channels_, output != nullptr);
    return 0;
  }

  static void on_library_error(RtAudioError::Type, const std::string& text) {
    if (auto* stream = stream_on_this_thread) stream->report(text);
  }

  void deliver(void* data, std::size_t values, bool output) {
    if (format_ == SampleFormat::U16 && !output) flip_top_bits(data, values);
    on_data_(SampleBuffer{data, values, format_});
    if (format_ == SampleFormat::U16 && output) flip_top_bits(data, values);
  }

  // The stream's thread starts while the stream is still being opened, so its first errors may come
  // before opening has finished; they fail the opening instead of reaching the error callback.
  void begin_opening() {
    std::lock_guard guard(report_mutex_);
    opening_ = true;
  }
  std::string open_error() {
    std::lock_guard guard(report_mutex_);
    return open_error_;
  }
  void set_open_error(std::string text) {
    std::lock_guard guard(report_mutex_);
    open_error_ = std::move(text);
  }
  std::string finish_opening() {
    std::lock_guard guard(report_mutex_);
    opening_ = false;
    return open_error_;
  }

  // A failing device repeats its error on every period; one line per change is enough. The callback
  // runs outside the lock: it may take its own time.
  void report(const std::string& text) {
    {
      std::lock_guard guard(report_mutex_);
      if (opening_) {
        if (open_error_.empty()) open_error_ = text;
        return;
      }
      if (text == last_error_) return;
      last_error_ = text;
    }
    if (on_error_) on_error_(text);
  }

  std::unique_ptr<RtAudio> library_;
  SampleFormat format_;
  std::uint16_t channels_;
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  // Written by the opening thread and the stream's thread.
  std::mutex report_mutex_;
  bool opening_ = false;
  std::string open_error_;
  std::string last_error_;
};

class RtAudioBackend final : public AudioBackend {
 public:
  Result<std::vector<AudioDeviceInfo>> devices(AudioDirection direction) override {
    if (sound_server_state() != SoundServerState::Ready) return std::vector<AudioDeviceInfo>();
    try {
      std::lock_guard guard(library_mutex);
      auto library = open_library();
      std::vector<AudioDeviceInfo> list;
      const unsigned count = library->getDeviceCount();
      for (unsigned id = 0; id < count; ++id) {
        const RtAudio::DeviceInfo info = library->getDeviceInfo(id);
        const unsigned channels = direction == AudioDirection::Input ? info.inputChannels : info.outputChannels;
        if (!info.probed || channels == 0) continue;
        AudioDeviceInfo device;
        device.id = id;
        device.name = info.name;
        device.default_config.sample_rate = info.preferredSampleRate ? info.preferredSampleRate : fallback_rate;
        device.default_config.channels = static_cast<std::uint16_t>(std::min<unsigned>(channels, 0xffff));
        device.default_config.format = default_format(info.nativeFormats);
        device.is_default = direction == AudioDirection::Input ? info.isDefaultInput : info.isDefaultOutput;
        list.push_back(std::move(device));
      }
      return list;
    } catch (const std::exception& error) {
      return fail(library_error_text(error));
    }
  }

  Result<std::optional<AudioDeviceInfo>> default_device(AudioDirection direction) override {
    auto list = devices(direction);
    if (!list) return list.error();
    if (list->empty()) return std::optional<AudioDeviceInfo>();
    auto chosen = std::find_if(list->begin(), list->end(), [](const AudioDeviceInfo& d) { return d.is_default; });
    return std::optional<AudioDeviceInfo>(chosen != list->end() ? *chosen : list->front());
  }

  Result<std::unique_ptr<AudioStream>> open_stream(AudioDirection direction, const AudioDeviceInfo& device,
                                                   const StreamConfig& config, AudioDataCallback on_data,
                                                   AudioErrorCallback on_error) override {
    std::unique_ptr<RtAudioStream> stream;
    try {
      std::lock_guard guard(library_mutex);
      stream = std::make_unique<RtAudioStream>(open_library(), config.format, config.channels, std::move(on_data),
                                               std::move(on_error));
    } catch (const std::exception& error) {
      return fail(library_error_text(error));
    }
    if (auto opened = stream->open(direction, device.id, config.sample_rate); !opened) return opened.error();
    return std::unique_ptr<AudioStream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<AudioBackend> make_rtaudio_backend() { return std::make_shared<RtAudioBackend>(); }

}  // namespace wl::platform
