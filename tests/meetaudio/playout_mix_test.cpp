/*
 * Calls the playout and capture callbacks directly on plain buffers. On the playout side, queued
 * peer samples are summed, converted to the device's rate and channels, and also stored as the
 * mono echo reference. On the capture side, device frames are averaged to mono, resampled to 48
 * kHz and appended to a store. `Mixer` and `Capture` hold the shared queues and stores, so
 * successive calls in a test build on each other. Both stores keep at most the newest 48,000
 * samples.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "meetaudio/meet_audio_streams.h"

namespace wl {
namespace {

struct Mixer {
  std::shared_ptr<PlayoutQueues> playout = std::make_shared<PlayoutQueues>();
  std::shared_ptr<SampleStore> reference = std::make_shared<SampleStore>();

  std::vector<float> play(std::uint32_t rate, std::uint32_t channels, std::size_t values) {
    // 7.0 cannot come out of the mix, so a value the callback fails to overwrite shows up in the
    // comparisons.
    std::vector<float> buffer(values, 7.0f);
    on_playout_data({playout, reference, channels, rate}, buffer);
    return buffer;
  }
  void queue(std::uint64_t peer, std::vector<std::int16_t> samples) { queue_peer_audio(*playout, peer, samples); }
  std::size_t queued(std::uint64_t peer) { return playout->queues[peer].size(); }
};

// Starts at 1, so sample i holds i + 1 and the first sample differs from silence.
std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> s(count);
  std::iota(s.begin(), s.end(), std::int16_t{1});
  return s;
}

TEST(MeetingMix, At48kHzStereoEveryChannelCarriesTheMix) {
  Mixer m;
  m.queue(1, ramp(500));
  const auto out = m.play(48000, 2, 960);
  for (std::size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(out[2 * i], (i + 1) / 32768.0f);
    ASSERT_EQ(out[2 * i + 1], out[2 * i]);
  }
  // 960 values on two channels are 480 frames, which take 480 of the 500 samples. The reference
  // gets one sample per frame, not one per channel.
  EXPECT_EQ(m.queued(1), 20u);
  EXPECT_EQ(m.reference->samples.size(), 480u);
}

struct HoldCase {
  std::uint32_t rate;
  std::size_t frames;
  std::size_t frame;
  // The held index is frame x 48000 / rate, rounded down: frame 440 at 44.1 kHz gives 478.9, so
  // 478; frame 959 at 96 kHz gives 479.5, so 479.
  std::int16_t mixed_sample;  // index into the 480 mixed samples
};

class SampleAndHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(SampleAndHold, OutputFrameCarriesTheHeldSample) {
  const auto c = GetParam();
  Mixer m;
  m.queue(1, ramp(480));
  const auto out = m.play(c.rate, 1, c.frames);
  EXPECT_EQ(m.queued(1), 0u);  // need = 480 in every case
  EXPECT_EQ(out[c.frame], (c.mixed_sample + 1) / 32768.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, SampleAndHold,
                         ::testing::Values(HoldCase{44100, 441, 0, 0}, HoldCase{44100, 441, 1, 1},
                                           HoldCase{44100, 441, 440, 478}, HoldCase{96000, 960, 0, 0},
                                           HoldCase{96000, 960, 1, 0}, HoldCase{96000, 960, 959, 479}));

TEST(MeetingMix, SaturatesTheSumOfPeers) {
  Mixer m;
  m.queue(1, std::vector<std::int16_t>(480, 30000));
  m.queue(2, std::vector<std::int16_t>(480, 30000));
  // 60,000 is clamped to 32,767, and 32,767 / 32,768 is the expected value. The negative sum is
  // clamped to -32,768, which is exactly -1. This call also empties both queues, so the negative
  // samples are not mixed with leftovers.
  EXPECT_EQ(m.play(48000, 1, 480)[0], 0.999969482421875f);
  m.queue(1, std::vector<std::int16_t>(480, -30000));
  m.queue(2, std::vector<std::int16_t>(480, -30000));
  EXPECT_EQ(m.play(48000, 1, 480)[0], -1.0f);
}

TEST(MeetingMix, AShortQueueWaitsUntilItHoldsACallbacksWorth) {
  Mixer m;
  m.queue(1, std::vector<std::int16_t>(479, 1000));
  // One sample short, the peer is left out of this callback altogether: its 479 samples are
  // neither played with a gap nor lost.
  EXPECT_EQ(m.play(48000, 1, 480), std::vector<float>(480, 0.0f));
  EXPECT_EQ(m.queued(1), 479u);
  m.queue(1, std::vector<std::int16_t>(1, 1000));
  EXPECT_EQ(m.play(48000, 1, 480), std::vector<float>(480, 1000 / 32768.0f));
}

TEST(MeetingMix, NoPeersPlaysZerosAndStillRecordsThem) {
  Mixer m;
  for (int i = 0; i < 120; ++i) EXPECT_EQ(m.play(48000, 2, 960), std::vector<float>(960, 0.0f));
  // 120 callbacks of 480 frames make 57,600 samples, cut to the limit of 48,000. Silence is
  // recorded as well, so the reference keeps pace with the speaker.
  EXPECT_EQ(m.reference->samples.size(), 48000u);
}

TEST(MeetingMix, ReferenceKeepsTheNewestSecond) {
  Mixer m;
  // 47,800 samples plus 480 new ones are 280 too many. Numbering them by position makes the new
  // front, 280, show that exactly the oldest were dropped.
  m.reference->samples.assign(47800, 0.0f);
  std::iota(m.reference->samples.begin(), m.reference->samples.end(), 0.0f);
  m.play(48000, 1, 480);
  ASSERT_EQ(m.reference->samples.size(), 48000u);
  EXPECT_EQ(m.reference->samples.front(), 280.0f);
}

TEST(MeetingMix, ValuesAfterTheLastWholeFrameAreZeroAndTinyBuffersTouchNothing) {
  Mixer m;
  m.queue(1, std::vector<std::int16_t>(480, 1000));
  const auto out = m.play(48000, 2, 7);  // 3 frames and a lone value
  EXPECT_EQ(out[5], 1000 / 32768.0f);
  EXPECT_EQ(out[6], 0.0f);
  EXPECT_EQ(m.queued(1), 477u);
  // One value is less than a stereo frame: it is zeroed, but neither the queue nor the reference
  // moves. Both still show only the 3 frames from before.
  const auto tiny = m.play(48000, 2, 1);
  EXPECT_EQ(tiny, std::vector<float>(1, 0.0f));
  EXPECT_EQ(m.queued(1), 477u);
  EXPECT_EQ(m.reference->samples.size(), 3u);
}

TEST(PeerAudio, EachPeerQueueKeepsOnlyItsNewest400ms) {
  Mixer m;
  // 24,000 samples against a limit of 19,200: the five oldest ramps go, so the front is the start
  // of a ramp again. Peer 8 shows that the limit counts for each queue separately.
  for (int i = 0; i < 25; ++i) m.queue(7, ramp(960));  // 500 ms while nothing plays
  m.queue(8, ramp(10));
  EXPECT_EQ(m.queued(7), 19200u);
  EXPECT_EQ(m.playout->queues[7].front(), 1);  // whole frames were dropped from the front
  EXPECT_EQ(m.queued(8), 10u);
}

// A device that reports no channels or no rate is neither divided by nor drained at 48,000 times
// its pace: no channels count as one, no rate as the meeting rate.
TEST(MeetingMix, ZeroChannelsOrRateDivideByNothing) {
  Mixer m;
  m.queue(1, std::vector<std::int16_t>(960, 1000));
  EXPECT_EQ(m.play(0, 2, 480), std::vector<float>(480, 1000 / 32768.0f));
  EXPECT_EQ(m.queued(1), 720u);  // 240 frames at 48 kHz
  // With no channels counted as one, 480 values are 480 frames, which leaves 720 - 480 = 240
  // queued.
  EXPECT_EQ(m.play(48000, 0, 480), std::vector<float>(480, 1000 / 32768.0f));
  EXPECT_EQ(m.queued(1), 240u);
}

TEST(MeetingErrors, OneLineOnStandardError) {
  ::testing::internal::CaptureStderr();
  on_playout_error("Strom weg");
  on_capture_error("kaputt");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Lautsprecher: Strom weg\nMikrofon: kaputt\n");
}

struct Capture {
  std::shared_ptr<SampleStore> buffer = std::make_shared<SampleStore>();
  void feed(std::uint32_t rate, std::uint32_t channels, std::vector<float> values,
            platform::SampleFormat format = platform::SampleFormat::F32) {
    // The sample buffer is built from a pointer into `values`, which lives until this call
    // returns.
    on_capture_data({buffer, channels, rate}, platform::SampleBuffer{values.data(), values.size(), format});
  }
};

TEST(MeetingCapture, AveragesTheChannelsOfEachFrame) {
  Capture c;
  // Each pair becomes its mean: 0.75 / 2 = 0.375 and -1 / 2 = -0.5. The next feed appends to the
  // same store, hence back() below.
  c.feed(48000, 2, {0.5f, 0.25f, -1.0f, 0.0f});
  EXPECT_EQ(c.buffer->samples, (std::vector<float>{0.375f, -0.5f}));
  c.feed(48000, 3, {0.3f, 0.3f, 0.3f});
  EXPECT_NEAR(c.buffer->samples.back(), 0.3f, 1e-7);
}

TEST(MeetingCapture, ZeroChannelsOrRateDivideByNothing) {
  Capture c;
  c.feed(0, 0, {0.25f, 0.5f});
  EXPECT_EQ(c.buffer->samples, (std::vector<float>{0.25f, 0.5f}));
}

TEST(MeetingCapture, IgnoresAnythingButFloat) {
  Capture c;
  // The memory holds floats, but the format tag decides: the whole buffer is dropped, not
  // converted.
  c.feed(48000, 1, {0.5f, 0.5f}, platform::SampleFormat::I16);
  EXPECT_TRUE(c.buffer->samples.empty());
}

// 441 input samples at 44.1 kHz give 480; output i lies at i x 44100 / 48000 between the two
// neighbouring inputs (the last input being its own partner at the end).
TEST(MeetingCapture, InterpolatesFrom44100To48000) {
  Capture c;
  std::vector<float> input(441);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) / 1000.0f;
  c.feed(44100, 1, input);
  const auto& out = c.buffer->samples;
  ASSERT_EQ(out.size(), 480u);
  struct Row {
    std::size_t i;
    float expected;
  };
  // Output 1 lies at input position 0.91875, output 160 exactly on input 147, and output 478 at
  // 439.1625. Output 479 would lie at 440.08, past the last input, so it takes input 440
  // unchanged.
  for (const Row row : {Row{0, 0.0f}, Row{1, 0.00091875f}, Row{2, 0.0018375f}, Row{160, 0.147f},
                        Row{478, 0.43916250f}, Row{479, 0.440f}})
    EXPECT_NEAR(out[row.i], row.expected, 1e-6) << row.i;
}

TEST(MeetingCapture, RoundsTheOutputCountToTheNearest) {
  Capture c;
  c.feed(44100, 1, std::vector<float>(100, 0.1f));  // 100 x 48000 / 44100 = 108.8
  EXPECT_EQ(c.buffer->samples.size(), 109u);
  // The store adds up across feeds, so it is cleared to count each one alone.
  c.buffer->samples.clear();
  c.feed(44100, 1, std::vector<float>(90, 0.1f));  // 97.96
  EXPECT_EQ(c.buffer->samples.size(), 98u);
  c.buffer->samples.clear();
  c.feed(96000, 1, std::vector<float>(7, 0.1f));  // 3.5, half away from zero
  EXPECT_EQ(c.buffer->samples.size(), 4u);
}

TEST(MeetingCapture, KeepsTheNewest48000Samples) {
  Capture c;
  // 52,000 samples are 4,000 too many, which removes the feeds with the values 0 and 1 and leaves
  // 2 in front.
  for (int i = 0; i < 26; ++i) c.feed(48000, 1, std::vector<float>(2000, static_cast<float>(i)));
  ASSERT_EQ(c.buffer->samples.size(), 48000u);
  EXPECT_EQ(c.buffer->samples.front(), 2.0f);
  EXPECT_EQ(c.buffer->samples.back(), 25.0f);
}

}  // namespace
}  // namespace wl
