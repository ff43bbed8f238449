#include "audio/voice_codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "signal_check.h"

namespace wl {
namespace {

struct BlockCase {
  std::size_t samples;
  std::size_t bytes;
};

class BlockFormat : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockFormat, SizeHeaderAndRoundTripCount) {
  const auto input = test::sine(440, 8000, voice_rate, GetParam().samples);
  const Bytes block = adpcm_encode(input);
  ASSERT_EQ(block.size(), GetParam().bytes);
  const std::int16_t first = input.empty() ? 0 : input.front();
  EXPECT_EQ(static_cast<std::int16_t>(block[0] | (block[1] << 8)), first);
  EXPECT_EQ(block[2], 24);
  EXPECT_EQ(adpcm_decode(block).size(), 2 * (block.size() - 3));
}

INSTANTIATE_TEST_SUITE_P(Table, BlockFormat,
                         ::testing::Values(BlockCase{0, 3}, BlockCase{1, 4}, BlockCase{2, 4}, BlockCase{479, 243},
                                           BlockCase{480, 243}, BlockCase{481, 244}, BlockCase{4000, 2003}));

TEST(VoiceCodec, EmptyInputIsTheBareHeader) { EXPECT_EQ(adpcm_encode({}), (Bytes{0x00, 0x00, 0x18})); }

TEST(VoiceCodec, OddCountLeavesTheLastHighNibbleEmpty) {
  Samples input(481, 0);
  input.back() = 20000;  // a large jump: its code is not zero
  const Bytes block = adpcm_encode(input);
  ASSERT_EQ(block.size(), 244u);
  EXPECT_EQ(block.back() & 0xf0, 0);
  EXPECT_NE(block.back() & 0x0f, 0);
}

TEST(VoiceCodec, EarlierSampleGoesToTheLowNibble) {
  // From predictor 0 at step 73: +1000 gives code 7, the following 0 a negative code (bit 3 set).
  const Bytes block = adpcm_encode(Samples{0, 1000, 1000, 0});
  ASSERT_EQ(block.size(), 5u);
  EXPECT_EQ(block[3] & 0x0f, 0);     // first sample equals the predictor: magnitude 0
  EXPECT_EQ(block[3] >> 4, 7);       // second: full positive step
  EXPECT_EQ(block[4] >> 4 & 0x8, 8);  // fourth: falls back towards 0
}

TEST(VoiceCodec, EveryBlockRestartsAtItsOwnFirstSample) {
  const auto tone = test::sine(440, 12000, voice_rate, 960);
  const Bytes a = adpcm_encode(std::span(tone).subspan(0, 480));
  const Bytes b = adpcm_encode(std::span(tone).subspan(480, 480));
  EXPECT_EQ(static_cast<std::int16_t>(b[0] | (b[1] << 8)), tone[480]);
  EXPECT_EQ(b[2], 24);
  EXPECT_EQ(static_cast<std::int16_t>(a[0] | (a[1] << 8)), tone[0]);
  // Decoding starts at the block's own first sample, within one start step (73) of it.
  EXPECT_LE(std::abs(adpcm_decode(b).front() - tone[480]), 73);
}

TEST(VoiceCodec, ShortBlocksDecodeToNothing) {
  EXPECT_TRUE(adpcm_decode(Bytes{}).empty());
  EXPECT_TRUE(adpcm_decode(Bytes{1, 2}).empty());
  EXPECT_TRUE(adpcm_decode(Bytes{0, 0, 24}).empty());
}

TEST(VoiceCodec, IndexAbove88IsTaken88) {
  Bytes high = {0x10, 0x00, 200, 0x37, 0xa1, 0x7f};
  Bytes top = high;
  top[2] = 88;
  EXPECT_EQ(adpcm_decode(high), adpcm_decode(top));
}

TEST(VoiceCodec, SilenceMovesBySmallStepsAroundZero) {
  const Samples decoded = adpcm_decode(adpcm_encode(Samples(480, 0)));
  ASSERT_EQ(decoded.size(), 480u);
  EXPECT_EQ(decoded.front(), 9);  // step 73 at index 24, 73 >> 3
  for (const auto s : decoded) EXPECT_LE(std::abs(s), 16);
}

TEST(VoiceCodec, FullScaleSquareWaveClampsWithoutWrapping) {
  Samples square(480);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 ? -32768 : 32767;
  const Samples decoded = adpcm_decode(adpcm_encode(square));
  EXPECT_EQ(*std::max_element(decoded.begin(), decoded.end()), 32767);
  EXPECT_EQ(*std::min_element(decoded.begin(), decoded.end()), -32768);
  // Once settled, each half of the wave keeps its sign: a wrap would flip it.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (i % 40 < 20) continue;
    if ((i / 40) % 2) EXPECT_LT(decoded[i], 0) << i;
    else EXPECT_GT(decoded[i], 0) << i;
  }
}

// 4-bit IMA ADPCM follows a pure tone to roughly 25-30 dB; each block restarts at step index 24 and
// needs a few samples to reach the tone's step size, which costs a little. 20 dB is far above what a
// wrong nibble order, sign or table would give (about 0 dB or worse).
TEST(VoiceCodec, ToneRoundTripKeepsSignalToNoiseAbove20dB) {
  const auto tone = test::sine(440, 12000, voice_rate, voice_rate);  // one second
  double signal = 0, noise = 0;
  for (std::size_t start = 0; start < tone.size(); start += voice_block_samples) {
    const auto block = std::span(tone).subspan(start, voice_block_samples);
    const Samples decoded = adpcm_decode(adpcm_encode(block));
    ASSERT_EQ(decoded.size(), block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
      signal += double(block[i]) * block[i];
      noise += double(block[i] - decoded[i]) * (block[i] - decoded[i]);
    }
  }
  const double snr = 10 * std::log10(signal / noise);
  EXPECT_GT(snr, 20.0);
}

struct ResampleCase {
  std::size_t count;
  std::uint32_t from;
  std::uint32_t to;
  std::size_t expected;
};

class ResampleCount : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleCount, ProducesTheRoundedDownCount) {
  const auto& c = GetParam();
  EXPECT_EQ(resample(test::sine(300, 9000, c.from, c.count), c.from, c.to).size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ResampleCount,
                         ::testing::Values(ResampleCase{480, 48000, 24000, 240}, ResampleCase{240, 24000, 48000, 480},
                                           ResampleCase{1, 48000, 24000, 1}, ResampleCase{441, 44100, 24000, 240},
                                           ResampleCase{960, 96000, 24000, 240}, ResampleCase{0, 48000, 24000, 0},
                                           ResampleCase{480, 24000, 24000, 480}));

TEST(Resample, UpsamplingInterpolatesAndRepeatsTheLastSample) {
  const Samples out = resample(Samples{0, 100, 200, 300}, 24000, 48000);
  EXPECT_EQ(out, (Samples{0, 50, 100, 150, 200, 250, 300, 300}));
}

TEST(Resample, DownsamplingTakesEverySecondSample) {
  EXPECT_EQ(resample(Samples{10, 20, 30, 40, 50, 60}, 48000, 24000), (Samples{10, 30, 50}));
}

TEST(BlockLevel, Table) {
  EXPECT_EQ(block_level(Samples(480, 1500)), 50u);
  EXPECT_EQ(block_level(Samples(480, -32768)), 100u);
  EXPECT_EQ(block_level(Samples(480, 0)), 0u);
  EXPECT_EQ(block_level(Samples(480, 3000)), 100u);
  EXPECT_EQ(block_level(Samples(480, 2999)), 99u);
  EXPECT_EQ(block_level(test::sine(440, 12000, voice_rate, 480)), 100u);
}

}  // namespace
}  // namespace wl
