/*
 * Stands in for the audio device layer with device lists set by the test and callbacks run by the
 * test. open_stream stores the callback, device name and configuration in the slot of its
 * direction; run() calls that callback, and destroying the returned stream empties the slot. The
 * mutex guards both slots, while the public device lists are read without it.
 */
#include "support/fakeaudio/fake_audio_backend.h"

namespace wl::test {

using platform::AudioDeviceInfo;
using platform::AudioDirection;

struct FakeAudioBackend::Stream : platform::AudioStream {
  Stream(std::shared_ptr<FakeAudioBackend> backend, AudioDirection direction)
      : backend(std::move(backend)), direction(direction) {}
  // Clearing the slot makes is_open() and run() report false again. The guard is released before
  // the backend member lets go of its reference, so the mutex outlives the lock.
  ~Stream() override {
    std::lock_guard guard(backend->mutex_);
    backend->slot(direction) = Slot{};
  }
  std::shared_ptr<FakeAudioBackend> backend;
  AudioDirection direction;
};

FakeAudioBackend::Slot& FakeAudioBackend::slot(AudioDirection direction) {
  return direction == AudioDirection::Input ? input_ : output_;
}

Result<std::vector<AudioDeviceInfo>> FakeAudioBackend::devices(AudioDirection direction) {
  if (listing_error) return fail(*listing_error);
  return direction == AudioDirection::Input ? inputs : outputs;
}

Result<std::optional<AudioDeviceInfo>> FakeAudioBackend::default_device(AudioDirection direction) {
  const auto& list = direction == AudioDirection::Input ? inputs : outputs;
  // No devices is a successful result holding no device, not a failure.
  if (list.empty()) return std::optional<AudioDeviceInfo>();
  return std::optional<AudioDeviceInfo>(list.front());
}

Result<std::unique_ptr<platform::AudioStream>> FakeAudioBackend::open_stream(AudioDirection direction,
                                                                             const AudioDeviceInfo& device,
                                                                             const platform::StreamConfig& config,
                                                                             platform::AudioDataCallback on_data,
                                                                             platform::AudioErrorCallback) {
  std::lock_guard guard(mutex_);
  slot(direction) = Slot{std::move(on_data), device.name, config};
  // The stream shares ownership of the backend, so the backend must itself be held by a
  // shared_ptr.
  return std::unique_ptr<platform::AudioStream>(std::make_unique<Stream>(shared_from_this(), direction));
}

bool FakeAudioBackend::run(AudioDirection direction, platform::SampleBuffer buffer) {
  std::lock_guard guard(mutex_);
  Slot& open = slot(direction);
  if (!open.callback) return false;
  // Runs with the mutex held: a stream cannot finish closing during its callback, and the callback
  // must not call back into methods that lock this backend.
  open.callback(buffer);
  return true;
}

std::string FakeAudioBackend::opened(AudioDirection direction) {
  std::lock_guard guard(mutex_);
  return slot(direction).device;
}

platform::StreamConfig FakeAudioBackend::opened_config(AudioDirection direction) {
  std::lock_guard guard(mutex_);
  return slot(direction).config;
}

bool FakeAudioBackend::is_open(AudioDirection direction) {
  std::lock_guard guard(mutex_);
  return static_cast<bool>(slot(direction).callback);
}

AudioDeviceInfo fake_device(std::string name, std::uint32_t rate, std::uint16_t channels,
                            platform::SampleFormat format) {
  return AudioDeviceInfo{0, std::move(name), {rate, channels, format}, true};
}

}  // namespace wl::test
