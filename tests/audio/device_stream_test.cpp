#include "platform/audio/audio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "audio_test_env.h"
#include "support/process/child_process.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using platform::AudioDirection;

// What the device layer reported on the stream's own thread.
struct StreamEvents {
  std::atomic<std::size_t> buffers{0};
  std::mutex mutex;
  std::vector<std::string> errors;

  std::vector<std::string> error_list() {
    std::lock_guard guard(mutex);
    return errors;
  }
};

// Without a device to move them to, the sound server kills the client streams: the client's next
// read or write fails.
void remove_server_devices() {
  std::system("pactl unload-module module-null-sink >/dev/null 2>&1");
  std::system("pactl unload-module module-null-source >/dev/null 2>&1");
}

class DeviceStream : public test::AudioTest, public ::testing::WithParamInterface<AudioDirection> {};

// The failure is raised on the stream's thread long after opening finished; it must reach the
// error callback as a running stream's error, once, however often the device repeats it.
TEST_P(DeviceStream, ServerSideFailureOfARunningStreamIsReportedOnce) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  const AudioDirection direction = GetParam();
  auto backend = platform::audio_backend();
  auto device = backend->default_device(direction);
  ASSERT_TRUE(device) << device.error().text;
  ASSERT_TRUE(*device);
  auto events = std::make_shared<StreamEvents>();
  auto stream = backend->open_stream(
      direction, **device, (*device)->default_config,
      [events](platform::SampleBuffer buffer) {
        if (buffer.values > 0) ++events->buffers;
      },
      [events](const std::string& text) {
        std::lock_guard guard(events->mutex);
        events->errors.push_back(text);
      });
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(test::eventually([&] { return events->buffers >= 5; }, 20s));
  EXPECT_TRUE(events->error_list().empty());

  remove_server_devices();
  ASSERT_TRUE(test::eventually([&] { return !events->error_list().empty(); }, 20s));
  const std::size_t after_failure = events->buffers;
  // The library keeps calling for data and repeats the failure on every period.
  EXPECT_TRUE(test::eventually([&] { return events->buffers >= after_failure + 20; }, 20s));
  const auto errors = events->error_list();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors.front().empty());
  stream->reset();
}

INSTANTIATE_TEST_SUITE_P(BothDirections, DeviceStream, ::testing::Values(AudioDirection::Output, AudioDirection::Input),
                         [](const auto& info) { return info.param == AudioDirection::Output ? "Output" : "Input"; });

class LeavingMain : public test::AudioTest {};

// The session audio's threads are not waited for, so a process may leave main while they still
// open, run and close streams; whatever they use must outlive the process's static objects.
TEST_F(LeavingMain, WhileSessionAudioRunsEndsTheProcessCleanly) {
  test::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << "kein PulseAudio: " << pulse.error();
  for (int run = 0; run < 3; ++run) {
    test::ChildProcess probe({AUDIO_EXIT_PROBE});
    ASSERT_TRUE(probe.wait_for_line(std::regex("laeuft"), 60s)) << probe.output();
    const auto code = probe.wait_exit(60s);
    ASSERT_TRUE(code) << probe.output();
    EXPECT_EQ(*code, 0) << probe.output();
  }
}

}  // namespace
}  // namespace wl
