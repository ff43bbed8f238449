#include "platform/audio/audio_device.h"

#include <mutex>

#include "platform/audio/rtaudio_backend.h"

namespace wl::platform {
namespace {

std::mutex backend_mutex;
std::shared_ptr<AudioBackend>& current_backend() {
  static std::shared_ptr<AudioBackend> backend;
  return backend;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U16: return "U16";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

std::shared_ptr<AudioBackend> audio_backend() {
  std::lock_guard guard(backend_mutex);
  auto& backend = current_backend();
  if (!backend) backend = make_rtaudio_backend();
  return backend;
}

void replace_audio_backend(std::shared_ptr<AudioBackend> backend) {
  std::lock_guard guard(backend_mutex);
  current_backend() = std::move(backend);
}

}  // namespace wl::platform
