#pragma once
// A private PulseAudio daemon for one test: own runtime folder and socket, started as a child of
// the test and stopped by its pid. While it lives, PULSE_SERVER of the test process points at it,
// so parallel tests never share a sound server.
//
//   wl::test::PulseServer pulse;                    // null sink "wl_sink" and null source "wl_source"
//   if (!pulse.running()) GTEST_SKIP() << pulse.error();
//   auto raw = pulse.record("wl_sink.monitor", 24000); // one second of what was played
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/tempenv/temp_env.h"

namespace wl::test {

struct PulseOptions {
  bool null_sink = true;        // "wl_sink" (its monitor "wl_sink.monitor" is recordable)
  std::uint32_t sink_rate = 48000;
  bool null_source = true;      // "wl_source": silence
  std::optional<double> tone_hz;  // a sine source "wl_tone", made the default microphone
};

class PulseServer {
 public:
  explicit PulseServer(PulseOptions options = {});
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  std::string server() const;
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Records that many 24 kHz mono 16-bit samples of a source (through parec; the sound server may
  // take longer than real time to deliver them). Fewer come back when it stops delivering.
  std::vector<std::int16_t> record(const std::string& source, std::size_t samples) const;

 private:
  bool wait_ready();
  void stop();

  TempDir dir_;
  ScopedEnv env_;
  pid_t pid_ = -1;
  std::string error_;
};

// Leaves the test process without any sound server: nothing to connect to, nothing spawned.
void point_at_no_sound_server(ScopedEnv& env, const std::filesystem::path& folder);

}  // namespace wl::test
