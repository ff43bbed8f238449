/*
 * Records 16-bit samples into a WAV file whose header can be filled in only once the length is
 * known. Opening reserves 44 zero bytes, writing appends samples and counts them, and finishing
 * goes back to the start to put the real header over the zeros. One mutex guards the file, its
 * path and the count, so these calls may come from different threads.
 */
#include "audio/audio_dump.h"

#include <algorithm>
#include <vector>

#include "audio/voice_codec.h"
#include "datafiles/folders.h"

namespace wl {
namespace {

void put_u32(std::uint8_t* at, std::uint32_t value) {
  // WAV numbers are stored low byte first, whatever the machine's own order: 0x01020304 becomes 04
  // 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::array<std::uint8_t, 44> wav_header(std::uint32_t samples) {
  std::array<std::uint8_t, 44> h{};
  const std::uint32_t data_bytes = 2 * samples;
  auto* p = h.data();
  std::copy_n("RIFF", 4, p);
  // The RIFF size leaves out its own first 8 bytes: 100 samples make 200 data bytes, a value of
  // 236 here and a file of 244.
  put_u32(p + 4, 36 + data_bytes);
  std::copy_n("WAVEfmt ", 8, p + 8);
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);  // PCM
  put_u16(p + 22, 1);  // mono
  put_u32(p + 24, voice_rate);
  put_u32(p + 28, 2 * voice_rate);
  put_u16(p + 32, 2);
  put_u16(p + 34, 16);
  std::copy_n("data", 4, p + 36);
  put_u32(p + 40, data_bytes);
  return h;
}

AudioDump::~AudioDump() {
  // Closing here writes no header; finish() has to run first for that.
  if (file_) std::fclose(file_);
}

void AudioDump::open(const std::string& path) {
  std::lock_guard guard(mutex_);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  const std::array<std::uint8_t, 44> placeholder{};
  if (std::fwrite(placeholder.data(), 1, placeholder.size(), file) != placeholder.size()) {
    std::fclose(file);
    return;
  }
  // The members change only after the placeholder is written, so a failed open leaves the recorder
  // as it was.
  file_ = file;
  path_ = path;
  samples_ = 0;
}

void AudioDump::write(std::span<const std::int16_t> samples) {
  std::lock_guard guard(mutex_);
  if (!file_) return;
  std::vector<std::uint8_t> bytes(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) put_u16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
  // Only blocks written in full are counted, as the count later sets the length in the header.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size())
    samples_ += static_cast<std::uint32_t>(samples.size());
}

void AudioDump::finish() {
  std::lock_guard guard(mutex_);
  if (!file_) return;
  const auto header = wav_header(samples_);
  if (std::fseek(file_, 0, SEEK_SET) == 0) std::fwrite(header.data(), 1, header.size(), file_);
  append_capture_log("Audio-Mitschnitt: " + path_ + " (" + std::to_string(samples_) + " Samples)");
  std::fclose(file_);
  // A null file turns later writes and a second finish into no-ops.
  file_ = nullptr;
}

}  // namespace wl
