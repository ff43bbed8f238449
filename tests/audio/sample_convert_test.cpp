/*
 * Checks the conversions between device buffers and the 16-bit mono samples of the wire, first
 * with hand-worked values and then with a tone. On the microphone side a buffer is averaged to
 * mono and then resampled to voice_rate; on the speaker side PlaybackQueue::pull() resamples and
 * write_playback_frames() spreads the result over the channels. The tone tests compare sample by
 * sample, so a delay shows as well as a wrong level.
 */
#include "audio/sample_convert.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/playback_queue.h"
#include "signal_check.h"

namespace wl {
namespace {

using platform::SampleBuffer;
using platform::SampleFormat;

TEST(CaptureToMono, AveragesEachFrameTruncatingTowardZero) {
  // 1000 and -2001 sum to -1001, half of which truncates to -500. Two times 32767 needs a sum
  // wider than 16 bits.
  std::vector<std::int16_t> i16 = {1000, -2001, 32767, 32767, -3, 0};
  EXPECT_EQ(capture_frames_to_mono({i16.data(), i16.size(), SampleFormat::I16}, 2), (Samples{-500, 32767, -1}));
  // Unsigned samples are centred on 32768, which is taken off first: 33768 and 30767 are 1000 and
  // -2001 again.
  std::vector<std::uint16_t> u16 = {32768 + 1000, 32768 - 2001, 0, 0, 65535, 65535};
  EXPECT_EQ(capture_frames_to_mono({u16.data(), u16.size(), SampleFormat::U16}, 2), (Samples{-500, -32768, 32767}));
  // The mean is clamped, not each value: 0.5 and 1.5 give 1.0 and so 32767, where clamping first
  // would give 0.75. Full scale is 32767: 0.25 becomes 8191.75, cut to 8191.
  std::vector<float> f32 = {0.5f, 1.5f, -1.0f, -1.0f, 0.25f, 0.25f, -3.0f, 0.0f};
  EXPECT_EQ(capture_frames_to_mono({f32.data(), f32.size(), SampleFormat::F32}, 2),
            (Samples{32767, -32767, 8191, -32767}));
}

TEST(CaptureToMono, DropsAPartialFrameAndOtherFormats) {
  std::vector<std::int16_t> i16 = {10, 20, 30};
  EXPECT_EQ(capture_frames_to_mono({i16.data(), i16.size(), SampleFormat::I16}, 2), (Samples{15}));
  std::vector<std::int32_t> i32 = {1, 2};
  EXPECT_TRUE(capture_frames_to_mono({i32.data(), i32.size(), SampleFormat::I32}, 2).empty());
}

TEST(PlaybackWrite, EveryChannelInTheDeviceFormat) {
  const Samples samples = {-32768, 0, 16384};
  std::vector<std::int16_t> i16(6);
  write_playback_frames({i16.data(), i16.size(), SampleFormat::I16}, 2, samples);
  EXPECT_EQ(i16, (std::vector<std::int16_t>{-32768, -32768, 0, 0, 16384, 16384}));
  std::vector<std::uint16_t> u16(6);
  write_playback_frames({u16.data(), u16.size(), SampleFormat::U16}, 2, samples);
  EXPECT_EQ(u16, (std::vector<std::uint16_t>{0, 0, 32768, 32768, 49152, 49152}));
  // Float output divides by 32768, so -32768 is exactly -1.0. The seventh value belongs to no
  // stereo frame and must be set to 0 rather than keep the 9.0.
  std::vector<float> f32(7, 9.0f);
  write_playback_frames({f32.data(), f32.size(), SampleFormat::F32}, 2, samples);
  EXPECT_EQ(f32, (std::vector<float>{-1.0f, -1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f}));
}

TEST(SessionFormats, OnlyI16U16AndF32) {
  for (auto f : {SampleFormat::I8, SampleFormat::I24, SampleFormat::I32, SampleFormat::F64})
    EXPECT_FALSE(session_format_supported(f)) << platform::sample_format_name(f);
  for (auto f : {SampleFormat::I16, SampleFormat::U16, SampleFormat::F32})
    EXPECT_TRUE(session_format_supported(f)) << platform::sample_format_name(f);
}

// A stereo device buffer holding `tone` on both channels, in the given format.
struct DeviceBuffer {
  std::vector<std::int16_t> i16;
  std::vector<std::uint16_t> u16;
  std::vector<float> f32;
  // The result points into this object's vectors, so the DeviceBuffer must outlive it.
  SampleBuffer view(SampleFormat format) {
    switch (format) {
      case SampleFormat::I16: return {i16.data(), i16.size(), format};
      case SampleFormat::U16: return {u16.data(), u16.size(), format};
      default: return {f32.data(), f32.size(), format};
    }
  }
  static DeviceBuffer stereo(const Samples& tone) {
    DeviceBuffer b;
    for (auto s : tone)
      for (int c = 0; c < 2; ++c) {
        b.i16.push_back(s);
        b.u16.push_back(static_cast<std::uint16_t>(s + 32768));
        b.f32.push_back(s / 32767.0f);
      }
    return b;
  }
  static DeviceBuffer silent(std::size_t values) {
    DeviceBuffer b;
    b.i16.assign(values, 0);
    // Zero is only a fill: for U16 it is the lowest value, not silence, so a frame the writer left
    // out stands out in the tone test.
    b.u16.assign(values, 0);
    b.f32.assign(values, 0);
    return b;
  }
};

struct FormatRate {
  SampleFormat format;
  std::uint32_t rate;
};

class FormatAndRate : public ::testing::TestWithParam<FormatRate> {};

// The microphone side: 100 ms of a stereo 440 Hz device tone become 2400 wire samples holding it.
TEST_P(FormatAndRate, CaptureReachesTheWireRate) {
  const auto [format, rate] = GetParam();
  auto device = DeviceBuffer::stereo(test::sine(440, 12000, rate, rate / 10));
  const Samples mono = capture_frames_to_mono(device.view(format), 2);
  ASSERT_EQ(mono.size(), rate / 10);
  const Samples wire = resample(mono, rate, voice_rate);
  EXPECT_EQ(wire.size(), 2400u);
  const auto expected = test::sine(440, 12000, voice_rate, 2400);
  // The tone climbs by up to 12000 x 2 pi x 440 / 24000 = 1382 per sample, so 260 leaves no room
  // for a shift of a whole sample.
  for (std::size_t i = 0; i < wire.size(); ++i) ASSERT_NEAR(wire[i], expected[i], 260) << i;
}

// The speaker side: the wire tone pulled at the device rate and written in its format is the tone
// at that rate on both channels.
TEST_P(FormatAndRate, PlaybackReachesTheDeviceRate) {
  const auto [format, rate] = GetParam();
  PlaybackQueue queue;
  // 4800 samples last 200 ms. Ten 10 ms callbacks take 2400, so the queue is primed from the start
  // and cannot run dry.
  queue.append(test::sine(440, 12000, voice_rate, 4800));
  const std::size_t frames = rate / 100;
  // One unbroken tone for all ten callbacks: a position lost between two pulls would show as a
  // jump.
  const auto expected = test::sine(440, 12000, rate, frames * 10);
  for (std::size_t callback = 0; callback < 10; ++callback) {
    auto device = DeviceBuffer::silent(frames * 2);
    write_playback_frames(device.view(format), 2, queue.pull(frames, rate));
    for (std::size_t i = 0; i < frames; ++i) {
      double left = 0, right = 0;
      if (format == SampleFormat::I16) left = device.i16[2 * i], right = device.i16[2 * i + 1];
      if (format == SampleFormat::U16) left = device.u16[2 * i] - 32768.0, right = device.u16[2 * i + 1] - 32768.0;
      // Back to the 16-bit scale with the writer's own factor of 32768.
      if (format == SampleFormat::F32) left = device.f32[2 * i] * 32768.0, right = device.f32[2 * i + 1] * 32768.0;
      ASSERT_EQ(left, right);
      ASSERT_NEAR(left, expected[callback * frames + i], 260) << callback << "/" << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatAndRate,
    ::testing::Values(FormatRate{SampleFormat::I16, 44100}, FormatRate{SampleFormat::I16, 48000},
                      FormatRate{SampleFormat::I16, 96000}, FormatRate{SampleFormat::U16, 44100},
                      FormatRate{SampleFormat::U16, 48000}, FormatRate{SampleFormat::U16, 96000},
                      FormatRate{SampleFormat::F32, 44100}, FormatRate{SampleFormat::F32, 48000},
                      FormatRate{SampleFormat::F32, 96000}),
    [](const auto& info) {
      return std::string(platform::sample_format_name(info.param.format)) + "_" + std::to_string(info.param.rate);
    });

}  // namespace
}  // namespace wl
