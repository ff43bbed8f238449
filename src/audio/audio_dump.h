#pragma once
// The optional recording of received session audio (TN_AUDIO_DUMP): a WAV file of 24 kHz mono
// 16-bit whose header is written when the recording ends.
#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

namespace wl {

std::array<std::uint8_t, 44> wav_header(std::uint32_t samples);

class AudioDump {
 public:
  AudioDump() = default;
  AudioDump(const AudioDump&) = delete;
  AudioDump& operator=(const AudioDump&) = delete;
  ~AudioDump();

  // Creates (or truncates) the file with a placeholder header; without success nothing is recorded.
  void open(const std::string& path);
  // Appends the samples as 16-bit little-endian values; a failed write is ignored.
  void write(std::span<const std::int16_t> samples);
  // Writes the final header, logs the recording and closes the file.
  void finish();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::uint32_t samples_ = 0;
};

}  // namespace wl
