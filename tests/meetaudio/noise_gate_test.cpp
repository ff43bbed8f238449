/*
 * Drives the noise gate frame by frame with constant levels, so that each output sample shows the
 * gain applied to it. `Gate` keeps one NoiseGate across calls because warm-up, floor, hangover and
 * gain carry over from frame to frame. A test therefore first teaches the floor with 25 frames and
 * then feeds the frame to be judged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "meetaudio/noise_gate.h"

namespace wl {
namespace {

std::vector<float> level(float value) { return std::vector<float>(960, value); }

struct Gate {
  NoiseGate gate;
  std::uint32_t strictness = default_gate_strictness;
  GateResult last;
  // The gate works in place on this copy; the returned frame is the gated one, and `last` holds
  // the verdict that came with it.
  std::vector<float> feed(float value, bool on = true) {
    auto frame = level(value);
    last = gate.process(frame, on, strictness);
    return frame;
  }
  void warm_up(float value) {
    for (int i = 0; i < 25; ++i) feed(value);
  }
};

TEST(NoiseGate, TheFirst25FramesPassAndTeachTheFloorThenSteadyNoiseCloses) {
  Gate g;
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(g.feed(0.02f), level(0.02f)) << i;
    EXPECT_TRUE(g.last.open);
  }
  // The floor is reported in ten-thousandths of full scale: 0.02 becomes 200.
  EXPECT_NEAR(static_cast<double>(*g.last.noise_floor), 200.0, 1.0);
  const auto closing = g.feed(0.02f);
  EXPECT_FALSE(g.last.open);
  // 40 ms to close: 1/1920 less per sample.
  EXPECT_NEAR(closing[0], 0.02f * (1.0f - 1.0f / 1920), 1e-7);
  // 960 of the 1,920 closing steps are done, so half the gain is left; the next frame takes the
  // other half.
  EXPECT_NEAR(closing[959], 0.02f * 0.5f, 1e-6);
  // Single-precision steps may leave a last step over: closed by the 1,921st sample at the latest.
  const auto closed = g.feed(0.02f);
  EXPECT_NEAR(closed[958], 0.02f / 1920, 5e-7);
  EXPECT_LT(closed[959], 0.02f / 1920);
  EXPECT_EQ(g.feed(0.02f), level(0.0f));
}

TEST(NoiseGate, OneLoudFrameOpensIn8msAndHangsOver14QuietFrames) {
  Gate g;
  // A floor of 0 leaves only the fixed minimum threshold, at least 0.0015, so 0.001 counts as
  // quiet below and 0.5 as loud.
  g.warm_up(0.0f);
  g.feed(0.0f);
  g.feed(0.0f);  // closed
  const auto loud = g.feed(0.5f);
  EXPECT_TRUE(g.last.open);
  // Opening takes 384 steps, 8 ms at 48 kHz: sample 0 has 1/384 of the gain, sample 383 all of it.
  EXPECT_NEAR(loud[0], 0.5f / 384, 1e-5);  // from the closed gain, which may be one step short of 0
  EXPECT_NEAR(loud[382], 0.5f * 383 / 384, 1e-5);
  EXPECT_EQ(loud[383], 0.5f);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(g.feed(0.001f), level(0.001f)) << i;
    EXPECT_TRUE(g.last.open) << i;
  }
  // The 15th quiet frame ends the hangover and starts the 40 ms fade, which is halfway down at its
  // last sample.
  const auto closing = g.feed(0.001f);
  EXPECT_FALSE(g.last.open);
  EXPECT_LT(closing[959], 0.001f * 0.51f);
}

struct StrictCase {
  std::uint32_t strictness;
  float floor;  // taught in the warm-up
  float rms;
  bool open;
};

class GateStrictness : public ::testing::TestWithParam<StrictCase> {};

TEST_P(GateStrictness, OpensAboveTheThresholdOnly) {
  const auto c = GetParam();
  Gate g;
  g.strictness = c.strictness;
  g.warm_up(c.floor);
  // The first frame after the warm-up is judged at once; no hangover is left from the teaching
  // frames. At strictness 45 and floor 0.01 the threshold is (2.7 + 2) x 0.01 = 0.047, so 0.049
  // opens and 0.045 does not.
  g.feed(c.rms);
  EXPECT_EQ(g.last.open, c.open) << c.strictness << " " << c.floor << " " << c.rms;
}

// Thresholds: max((6 s + 2) x floor, 0.01 s + 0.0015) with s = min(strictness, 100) / 100.
INSTANTIATE_TEST_SUITE_P(Table, GateStrictness, ::testing::Values(
    StrictCase{0, 0.01f, 0.021f, true}, StrictCase{0, 0.01f, 0.019f, false},
    StrictCase{0, 0.0f, 0.0016f, true}, StrictCase{0, 0.0f, 0.0014f, false},
    StrictCase{45, 0.01f, 0.049f, true}, StrictCase{45, 0.01f, 0.045f, false},
    StrictCase{45, 0.0f, 0.0062f, true}, StrictCase{45, 0.0f, 0.0058f, false},
    StrictCase{100, 0.01f, 0.083f, true}, StrictCase{100, 0.01f, 0.078f, false},
    StrictCase{100, 0.0f, 0.0117f, true}, StrictCase{100, 0.0f, 0.0113f, false},
    StrictCase{150, 0.01f, 0.083f, true}, StrictCase{150, 0.01f, 0.078f, false},
    StrictCase{150, 0.0f, 0.0113f, false}));

TEST(NoiseGate, AFloorOf0001IsReportedAs10) {
  Gate g;
  g.feed(0.001f);
  EXPECT_EQ(g.last.noise_floor, 10u);
  std::vector<float> alternating(960);
  // The samples average to 0, so the floor must come from a level that ignores the sign.
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0.001f : -0.001f;
  NoiseGate other;
  EXPECT_EQ(other.process(alternating, true, 45).noise_floor, 10u);
}

// Switched off, the gate touches neither the frame nor its state: the warm-up is still whole.
TEST(NoiseGate, SwitchedOffLeavesFrameAndStateAlone) {
  Gate g;
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(g.feed(0.3f, false), level(0.3f));
    EXPECT_TRUE(g.last.open);
    EXPECT_FALSE(g.last.noise_floor);
  }
  // Had the 30 frames above counted as warm-up, these quiet ones would already be judged and
  // faded. Only the 26th frame switched on may close the gate.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(g.feed(0.00015f), level(0.00015f)) << i;
  EXPECT_EQ(g.last.noise_floor, 1u);
  g.feed(0.00015f);
  EXPECT_FALSE(g.last.open);
}

}  // namespace
}  // namespace wl
