#pragma once
// A device layer whose devices the test defines and whose callbacks the test runs, like a device
// would: formats, rates and failures that the sound server here never reports.
//
//   auto backend = std::make_shared<wl::test::FakeAudioBackend>();
//   backend->inputs = {wl::test::fake_device("Mic", 44100, 2, SampleFormat::F32)};
//   platform::replace_audio_backend(backend);
//   backend->run(AudioDirection::Input, {values.data(), values.size(), SampleFormat::F32});
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

namespace wl::test {

class FakeAudioBackend : public platform::AudioBackend, public std::enable_shared_from_this<FakeAudioBackend> {
 public:
  std::vector<platform::AudioDeviceInfo> inputs, outputs;
  std::optional<std::string> listing_error;  // set: listing devices fails with this text

  Result<std::vector<platform::AudioDeviceInfo>> devices(platform::AudioDirection direction) override;
  Result<std::optional<platform::AudioDeviceInfo>> default_device(platform::AudioDirection direction) override;
  Result<std::unique_ptr<platform::AudioStream>> open_stream(platform::AudioDirection direction,
                                                             const platform::AudioDeviceInfo& device,
                                                             const platform::StreamConfig& config,
                                                             platform::AudioDataCallback on_data,
                                                             platform::AudioErrorCallback on_error) override;

  // Runs the open stream's callback like the device would; false while none is open.
  bool run(platform::AudioDirection direction, platform::SampleBuffer buffer);
  // The device of the open stream (empty while none is open) and the configuration it was asked for.
  std::string opened(platform::AudioDirection direction);
  platform::StreamConfig opened_config(platform::AudioDirection direction);
  bool is_open(platform::AudioDirection direction);

 private:
  struct Slot {
    platform::AudioDataCallback callback;
    std::string device;
    platform::StreamConfig config;
  };
  struct Stream;
  Slot& slot(platform::AudioDirection direction);

  std::mutex mutex_;
  Slot input_, output_;
};

// The first device of a list is the default.
platform::AudioDeviceInfo fake_device(std::string name, std::uint32_t rate, std::uint16_t channels,
                                      platform::SampleFormat format);

}  // namespace wl::test
