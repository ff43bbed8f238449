#include "platform/audio/audio_device.h"

#include <mutex>

#include "platform/audio/rtaudio_backend.h"

namespace wl::platform {
namespace {

struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<AudioBackend> backend;
};

// Never destroyed: session audio threads are not waited for, so one may still ask for the device
// layer while the process's static objects are destroyed at exit.
BackendSlot& backend_slot() {
  static auto* slot = new BackendSlot;
  return *slot;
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
  auto& slot = backend_slot();
  std::lock_guard guard(slot.mutex);
  if (!slot.backend) slot.backend = make_rtaudio_backend();
  return slot.backend;
}

void replace_audio_backend(std::shared_ptr<AudioBackend> backend) {
  auto& slot = backend_slot();
  std::lock_guard guard(slot.mutex);
  slot.backend = std::move(backend);
}

}  // namespace wl::platform
