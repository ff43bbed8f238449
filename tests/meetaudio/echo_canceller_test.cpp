#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "meetaudio/echo_canceller.h"

namespace wl {
namespace {

std::vector<float> white_noise(std::size_t count, float amplitude, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& v : out) v = value(random);
  return out;
}

// A decaying random room response of `ms` with a 1 ms direct path, scaled to a 10 % echo (in RMS).
std::vector<float> room_response(int ms, unsigned seed) {
  const std::size_t length = static_cast<std::size_t>(ms) * 48;
  std::vector<float> h = white_noise(length, 1.0f, seed);
  double energy = 0.0;
  for (std::size_t n = 0; n < length; ++n) {
    h[n] = n < 48 ? 0.0f : h[n] * std::exp(-5.0f * static_cast<float>(n) / static_cast<float>(length));
    energy += static_cast<double>(h[n]) * h[n];
  }
  for (auto& v : h) v *= static_cast<float>(0.1 / std::sqrt(energy));
  return h;
}

std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t n = 0; n < x.size(); ++n)
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += h[k] * x[n - k];
  return y;
}

double energy(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return sum;
}

// Runs both signals hop by hop; returns the output.
std::vector<float> cancel(EchoCanceller& canceller, const std::vector<float>& mic, const std::vector<float>& reference,
                          std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::vector<float> out;
  to = std::min(to, mic.size());
  for (std::size_t at = from; at + echo_hop <= to; at += echo_hop) {
    const auto hop = canceller.process_hop(std::span<const float, echo_hop>(mic.data() + at, echo_hop),
                                           std::span<const float, echo_hop>(reference.data() + at, echo_hop));
    out.insert(out.end(), hop.begin(), hop.end());
  }
  return out;
}

TEST(Transform960, InverseOfForwardIs960Times) {
  Transform960 forward(false), inverse(true);
  const auto noise = white_noise(2 * echo_fft_size, 1.0f, 3);
  std::vector<std::complex<float>> x(echo_fft_size);
  for (std::size_t i = 0; i < echo_fft_size; ++i) x[i] = {noise[2 * i], noise[2 * i + 1]};
  auto y = x;
  forward.run(y);
  EXPECT_NEAR(y[0].real(), [&] { float s = 0; for (auto& v : x) s += v.real(); return s; }(), 1e-3);
  inverse.run(y);
  for (std::size_t i = 0; i < echo_fft_size; ++i) ASSERT_LT(std::abs(y[i] - 960.0f * x[i]), 2e-3f) << i;
}

class RoomEcho : public ::testing::TestWithParam<int> {};

// White noise through a room: after 6 s of adaptation the last 2 s lose more than 20 dB of echo.
TEST_P(RoomEcho, WhiteNoiseLosesMoreThan20dB) {
  const std::size_t total = 8 * 48000;
  const auto reference = white_noise(total, 0.5f, 11);
  const auto mic = convolve(reference, room_response(GetParam(), 17 + GetParam()));
  EchoCanceller canceller;
  const auto out = cancel(canceller, mic, reference);
  const std::size_t from = 6 * 48000;
  const double erle = 10.0 * std::log10(energy(mic, from, total) / energy(out, from, total));
  EXPECT_GT(erle, 20.0) << GetParam() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Lengths, RoomEcho, ::testing::Values(30, 80, 150));

// A pure 60 % echo, 5 ms late: the far end stays louder than 0.7 x its own peak would allow.
struct TrainedCanceller {
  std::vector<float> reference = white_noise(2 * 48000, 0.5f, 5);
  std::vector<float> mic = std::vector<float>(reference.size(), 0.0f);
  EchoCanceller canceller;
  TrainedCanceller() {
    for (std::size_t n = 240; n < mic.size(); ++n) mic[n] = 0.6f * reference[n - 240];
    cancel(canceller, mic, reference, 0, 48000);
  }
};

TEST(EchoCanceller, NearEndLouderThanTheFarEndStopsTheAdaptation) {
  TrainedCanceller t;
  const auto before = t.canceller.weights();
  auto talk = t.mic;
  const auto near_end = white_noise(talk.size(), 0.9f, 8);
  for (std::size_t n = 0; n < talk.size(); ++n) talk[n] += near_end[n];
  cancel(t.canceller, talk, t.reference, 48000, 48000 + 20 * echo_hop);
  EXPECT_EQ(t.canceller.weights(), before);
  // The same hops without the near end do adapt.
  cancel(t.canceller, t.mic, t.reference, 48000 + 20 * echo_hop, 48000 + 21 * echo_hop);
  EXPECT_NE(t.canceller.weights(), before);
}

// A hop whose echo estimate has more than four times the microphone's energy halves every weight.
TEST(EchoCanceller, DivergenceGuardHalvesTheFilter) {
  TrainedCanceller t;
  const auto before = t.canceller.weights();
  std::vector<float> click(t.mic.size(), 0.0f);
  click[48000 + 10] = 1.0f;  // louder than 0.7 x the far peak, so no adaptation, but little energy
  cancel(t.canceller, click, t.reference, 48000, 48000 + echo_hop);
  const auto& after = t.canceller.weights();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i] * 0.5f) << i;
}

// With the far end silent nothing adapts; with zero weights the output is the microphone scaled only
// by the suppression gains, which stay at 1 where there is signal.
TEST(EchoCanceller, SilentFarEndPassesTheMicrophone) {
  EchoCanceller canceller;
  std::vector<float> mic(20 * echo_hop);
  for (std::size_t n = 0; n < mic.size(); ++n) mic[n] = 0.3f * std::sin(2.0f * 3.14159265f * 1000.0f * n / 48000.0f);
  const std::vector<float> silence(mic.size(), 0.0f);
  const auto out = cancel(canceller, mic, silence);
  for (std::size_t n = 0; n < out.size(); ++n) ASSERT_NEAR(out[n], mic[n], 1e-4) << n;
  for (const auto& w : canceller.weights()) ASSERT_EQ(w, std::complex<float>{});
}

}  // namespace
}  // namespace wl
