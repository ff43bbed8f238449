#pragma once
// The machine's audio devices: lists with the system defaults, each device's default stream
// configuration, and input or output streams that call back with interleaved sample buffers on a
// thread of the device layer. Dropping a stream stops it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wl::platform {

// Named by kind letter (I signed, U unsigned, F float) and bit width.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, U16, F32, F64 };
std::string_view sample_format_name(SampleFormat format);

enum class AudioDirection : std::uint8_t { Input, Output };

struct StreamConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  SampleFormat format = SampleFormat::F32;
};

struct AudioDeviceInfo {
  unsigned id = 0;  // valid until the device set changes
  std::string name;
  StreamConfig default_config;
  bool is_default = false;
};

// One buffer of interleaved values in the stream's format: `values` = frames x channels.
struct SampleBuffer {
  void* data = nullptr;
  std::size_t values = 0;
  SampleFormat format = SampleFormat::F32;
};

// Input streams hand over captured values; output streams fill the buffer completely.
using AudioDataCallback = std::function<void(SampleBuffer)>;
// Errors reported by a running stream, with the device layer's text.
using AudioErrorCallback = std::function<void(const std::string&)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Devices of one direction that offer at least one channel in it.
  virtual Result<std::vector<AudioDeviceInfo>> devices(AudioDirection direction) = 0;
  // The system's default device of that direction; none when there is no device.
  virtual Result<std::optional<AudioDeviceInfo>> default_device(AudioDirection direction) = 0;
  // Opens and starts a stream with the library's default buffer size.
  virtual Result<std::unique_ptr<AudioStream>> open_stream(AudioDirection direction, const AudioDeviceInfo& device,
                                                           const StreamConfig& config, AudioDataCallback on_data,
                                                           AudioErrorCallback on_error) = 0;
};

// The process's device layer: the sound server of the desktop session (PulseAudio).
std::shared_ptr<AudioBackend> audio_backend();
// Replaces the device layer for the rest of the process (tests use a fake); null restores the real one.
void replace_audio_backend(std::shared_ptr<AudioBackend> backend);

}  // namespace wl::platform
