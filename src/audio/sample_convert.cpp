/*
 * Converts between interleaved device buffers and 16-bit mono, averaging channels on capture and
 * copying the sample to every channel on playback. The two public converters switch on the
 * buffer's format and pick the matching element type for the shared templates. Nothing is kept
 * between calls.
 */
#include "audio/sample_convert.h"

#include <algorithm>

namespace wl {
namespace {

using platform::SampleFormat;

// T must match the buffer's format, since the data is simply cast. A partial frame at the end is
// dropped: five stereo values give two samples.
template <class T, class ToMono>
Samples frames_to_mono(const platform::SampleBuffer& buffer, std::uint16_t channels, ToMono to_mono) {
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  const std::span<const T> values(static_cast<const T*>(buffer.data), buffer.values);
  Samples mono;
  mono.reserve(values.size() / c);
  for (std::size_t start = 0; start + c <= values.size(); start += c) mono.push_back(to_mono(values.subspan(start, c)));
  return mono;
}

std::int16_t mono_i16(std::span<const std::int16_t> frame) {
  std::int32_t sum = 0;
  for (const auto v : frame) sum += v;
  // The size is made signed first; dividing by an unsigned size would turn a negative sum into a
  // huge positive one. The result rounds towards zero, so -3 over two channels gives -1.
  return static_cast<std::int16_t>(sum / static_cast<std::int32_t>(frame.size()));
}

std::int16_t mono_u16(std::span<const std::uint16_t> frame) {
  std::int32_t sum = 0;
  // Unsigned silence lies at 32768, so it is subtracted first: 32768 and 33768 average to 500.
  for (const auto v : frame) sum += static_cast<std::int32_t>(v) - 32768;
  return static_cast<std::int16_t>(sum / static_cast<std::int32_t>(frame.size()));
}

std::int16_t mono_f32(std::span<const float> frame) {
  float sum = 0.0f;
  for (const auto v : frame) sum += v;
  // Floats may exceed full scale, so the mean is limited before scaling; 1.0 becomes 32767 and 0.5
  // becomes 16383.
  const float mean = std::clamp(sum / static_cast<float>(frame.size()), -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::clamp(mean * 32767.0f, -32768.0f, 32767.0f));
}

template <class T, class FromSample>
void write_frames(const platform::SampleBuffer& buffer, std::uint16_t channels, std::span<const std::int16_t> samples,
                  FromSample from_sample) {
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  std::span<T> values(static_cast<T*>(buffer.data), buffer.values);
  // Runs over the values, not the samples, so the whole buffer gets written: with three samples
  // and eight stereo values, the last two are silence.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t frame = i / c;
    // Silence passes through from_sample too, because in U16 it is 32768 and not 0.
    values[i] = from_sample(frame < samples.size() ? samples[frame] : std::int16_t{0});
  }
}

}  // namespace

// Keep this list in step with both switches below; open_session_stream relies on it to refuse
// other formats.
bool session_format_supported(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

Samples capture_frames_to_mono(const platform::SampleBuffer& buffer, std::uint16_t channels) {
  switch (buffer.format) {
    case SampleFormat::I16: return frames_to_mono<std::int16_t>(buffer, channels, mono_i16);
    case SampleFormat::U16: return frames_to_mono<std::uint16_t>(buffer, channels, mono_u16);
    case SampleFormat::F32: return frames_to_mono<float>(buffer, channels, mono_f32);
    default: return {};
  }
}

void write_playback_frames(const platform::SampleBuffer& buffer, std::uint16_t channels,
                           std::span<const std::int16_t> samples) {
  switch (buffer.format) {
    case SampleFormat::I16:
      write_frames<std::int16_t>(buffer, channels, samples, [](std::int16_t s) { return s; });
      break;
    case SampleFormat::U16:
      write_frames<std::uint16_t>(buffer, channels, samples,
                                  [](std::int16_t s) { return static_cast<std::uint16_t>(s + 32768); });
      break;
    case SampleFormat::F32:
      write_frames<float>(buffer, channels, samples, [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
      break;
    default: break;
  }
}

}  // namespace wl
