#include "audio/playback_queue.h"

#include <gtest/gtest.h>

#include <numeric>

namespace wl {
namespace {

Samples ramp(std::size_t count, std::int16_t from = 0) {
  Samples s(count);
  std::iota(s.begin(), s.end(), from);
  return s;
}

TEST(PlaybackQueue, KeepsTheNewest12000) {
  PlaybackQueue queue;
  queue.append(ramp(11900));
  queue.append(Samples(480, -1));
  EXPECT_EQ(queue.size(), 12000u);
  // The oldest 380 are gone: the first left is 380, at 24 kHz pulled one to one.
  EXPECT_EQ(queue.pull(1, voice_rate).front(), 380);
}

TEST(PlaybackQueue, SilentUntilPrimedWithoutTakingAnything) {
  PlaybackQueue queue;
  queue.append(Samples(959, 1000));
  EXPECT_EQ(queue.pull(480, 48000), Samples(480, 0));
  EXPECT_EQ(queue.size(), 959u);
  EXPECT_EQ(queue.primes(), 0u);
  queue.append(Samples(1, 1000));
  EXPECT_EQ(queue.pull(480, 48000), Samples(480, 1000));
  EXPECT_EQ(queue.primes(), 1u);
}

TEST(PlaybackQueue, UnderrunGoesSilentUntilPrimedAgain) {
  PlaybackQueue queue;
  queue.append(Samples(960, 500));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.pull(480, 48000), Samples(480, 500));
  const std::size_t left = queue.size();
  EXPECT_EQ(queue.pull(480, 48000 * 4), Samples(480, 500));  // 60 more taken at 192 kHz
  EXPECT_EQ(queue.pull(480, 48000), Samples(480, 0));       // fewer than one callback's worth
  EXPECT_EQ(queue.underruns(), 1u);
  queue.append(Samples(480, 500));
  EXPECT_EQ(queue.pull(480, 48000), Samples(480, 0));  // not primed: waits for 960 again
  EXPECT_EQ(queue.underruns(), 1u);
  queue.append(Samples(480, 500));
  EXPECT_EQ(queue.pull(480, 48000), Samples(480, 500));
  EXPECT_EQ(queue.primes(), 2u);
  EXPECT_LT(left, 960u);
}

TEST(PlaybackQueue, TakesExactlyWhatTheBufferLasts) {
  PlaybackQueue queue;
  queue.append(ramp(2000));
  const Samples out = queue.pull(480, 48000);
  EXPECT_EQ(queue.size(), 2000u - 240u);  // 480 frames at 48 kHz last 240 samples at 24 kHz
  // Every second output lies on an input sample, the others half way to the next.
  for (std::size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], static_cast<std::int16_t>(j / 2)) << j;
}

struct DeviceTiming {
  std::uint32_t rate;
  std::size_t frames;
};

class RealTimePeer : public ::testing::TestWithParam<DeviceTiming> {};

// A peer sending one 480-sample block every 20 ms against a device pulling at its own pace for 60
// simulated seconds: once primed the queue never runs dry and its level stays where it started.
TEST_P(RealTimePeer, KeepsTheQueueLevel) {
  const auto [rate, frames] = GetParam();
  PlaybackQueue queue;
  const std::uint64_t block_ticks = std::uint64_t(rate) * 20;  // time in 1/(1000) device frames
  const std::uint64_t callback_ticks = std::uint64_t(frames) * 1000;
  std::uint64_t next_block = 0, next_callback = 0;
  std::size_t lowest = SIZE_MAX, highest = 0;
  for (int i = 0; i < 3; ++i) queue.append(Samples(480, 1));  // the peer is a little ahead, as after priming
  next_block = block_ticks;
  const std::uint64_t end = std::uint64_t(rate) * 1000 * 60;
  while (next_callback < end) {
    if (next_block <= next_callback) {
      queue.append(Samples(480, 1));
      next_block += block_ticks;
      continue;
    }
    queue.pull(frames, rate);
    next_callback += callback_ticks;
    if (next_callback > std::uint64_t(rate) * 1000) {  // after the first second
      lowest = std::min(lowest, queue.size());
      highest = std::max(highest, queue.size());
    }
  }
  EXPECT_EQ(queue.underruns(), 0u);
  EXPECT_EQ(queue.primes(), 1u);
  EXPECT_GT(lowest, 0u);
  EXPECT_LE(highest - lowest, 480u + frames * voice_rate / rate + 2);
}

INSTANTIATE_TEST_SUITE_P(Table, RealTimePeer,
                         ::testing::Values(DeviceTiming{48000, 480}, DeviceTiming{44100, 441},
                                           DeviceTiming{44100, 512}, DeviceTiming{96000, 1024},
                                           DeviceTiming{16000, 160}, DeviceTiming{48000, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.frames);
                         });

}  // namespace
}  // namespace wl
