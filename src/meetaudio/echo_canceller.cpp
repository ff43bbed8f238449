/*
 * Removes the loudspeaker's echo from the microphone signal, one 480-sample hop at a time. Each
 * hop stores the reference's spectrum in a ring, predicts the echo by multiplying the ring with
 * the filter weights, and subtracts that prediction from the microphone. The remaining error then
 * drives the weight update and finally passes the residual suppressor on its way out. Ring,
 * weights, smoothed powers and gains carry over between hops, so hops have to arrive in order from
 * one continuous pair of signals.
 */
#include "meetaudio/echo_canceller.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>

namespace wl {
namespace {

constexpr float adapt_step = 0.1f;
constexpr float power_memory = 0.8f;
constexpr float leakage = 0.9999f;
constexpr float double_talk_ratio = 0.7f;
// In hops: 20 of them span 200 ms, the same stretch the filter's partitions cover.
constexpr std::size_t peak_memory = 20;

template <class Values>
float energy(const Values& values) {
  double sum = 0.0;
  for (float v : values) sum += static_cast<double>(v) * v;
  return static_cast<float>(sum);
}

float peak(std::span<const float> values) {
  float largest = 0.0f;
  for (float v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// 480 zeros followed by the hop: the frame whose transform is linear convolution's tail.
void load_tail(std::span<std::complex<float>> buffer, std::span<const float> hop) {
  std::fill(buffer.begin(), buffer.begin() + echo_hop, std::complex<float>{});
  for (std::size_t i = 0; i < echo_hop; ++i) buffer[echo_hop + i] = {hop[i], 0.0f};
}

}  // namespace

Transform960::Transform960(bool inverse) : scratch_(echo_fft_size) {
  float scale = 1.0f;
  av_tx_init(&context_, &function_, AV_TX_FLOAT_FFT, inverse ? 1 : 0, static_cast<int>(echo_fft_size), &scale, 0);
}

Transform960::~Transform960() { av_tx_uninit(&context_); }

void Transform960::run(std::span<std::complex<float>> data) {
  if (!context_) return;  // no plan: the library refused the length; the values pass unchanged
  // The transform writes to the scratch buffer first, and the copy gives callers the in-place
  // result.
  function_(context_, scratch_.data(), data.data(), sizeof(std::complex<float>));
  std::copy(scratch_.begin(), scratch_.end(), data.begin());
}

EchoCanceller::EchoCanceller()
    : weights_(echo_partitions * echo_fft_size),
      history_(echo_partitions * echo_fft_size),
      power_(echo_fft_size, 1e-6f),
      gains_(echo_fft_size, 1.0f) {}

std::complex<float>* EchoCanceller::reference_spectrum(std::size_t age) {
  // Adding the partition count keeps the unsigned subtraction from wrapping. With newest_ = 3, age
  // 5 lands in slot (3 + 20 - 5) % 20 = 18.
  return history_.data() + (newest_ + echo_partitions - age) % echo_partitions * echo_fft_size;
}

std::array<float, echo_hop> EchoCanceller::process_hop(std::span<const float, echo_hop> mic,
                                                       std::span<const float, echo_hop> reference) {
  // Moves on to the slot with the oldest spectrum, which the new one overwrites.
  newest_ = (newest_ + 1) % echo_partitions;
  std::span<std::complex<float>> newest(reference_spectrum(0), echo_fft_size);
  // The frame is the previous hop followed by the current one (overlap-save). Multiplying spectra
  // convolves in a circle and spoils the first 480 results, which is why only the second half is
  // read below.
  for (std::size_t i = 0; i < echo_hop; ++i) {
    newest[i] = {prev_reference_[i], 0.0f};
    newest[echo_hop + i] = {reference[i], 0.0f};
  }
  std::copy(reference.begin(), reference.end(), prev_reference_.begin());
  forward_.run(newest);

  Spectrum scratch(echo_fft_size);
  for (std::size_t p = 0; p < echo_partitions; ++p) {
    const auto* w = weight(p);
    const auto* x = reference_spectrum(p);
    for (std::size_t k = 0; k < echo_fft_size; ++k) scratch[k] += w[k] * x[k];
  }
  inverse_.run(scratch);
  std::array<float, echo_hop> estimate{}, error{};
  for (std::size_t i = 0; i < echo_hop; ++i) {
    estimate[i] = scratch[echo_hop + i].real() / static_cast<float>(echo_fft_size);
    error[i] = mic[i] - estimate[i];
  }

  const float mic_peak = peak(mic);
  // Echo may reach the microphone up to 200 ms after it was played, so the microphone is compared
  // with the loudest of the last 20 reference hops, not just the current one.
  peaks_.push_back(peak(reference));
  while (peaks_.size() > peak_memory) peaks_.pop_front();
  const float far_peak = *std::max_element(peaks_.begin(), peaks_.end());
  const float reference_energy = energy(reference);

  Spectrum error_spectrum(echo_fft_size);
  load_tail(error_spectrum, error);
  forward_.run(error_spectrum);

  // A microphone louder than 0.7 of the recent far peak suggests someone is speaking nearby, and
  // learning from that voice would pull the weights off the echo path. With a far peak of 0.5,
  // adaptation runs up to a microphone peak of 0.35. The other two tests skip a silent reference.
  if (mic_peak <= double_talk_ratio * far_peak && far_peak > 1e-4f && reference_energy + 1e-9f > 1e-6f)
    adapt(error_spectrum);
  // An estimate with over four times the microphone's energy means the filter has diverged.
  // Halving the weights takes effect from the next hop and repeats until the estimate is plausible
  // again.
  if (energy(estimate) > 4.0f * (energy(mic) + 1e-12f))
    for (auto& w : weights_) w *= 0.5f;

  suppress_residual(error_spectrum, estimate);
  inverse_.run(error_spectrum);
  std::array<float, echo_hop> out{};
  for (std::size_t i = 0; i < echo_hop; ++i)
    out[i] = error_spectrum[echo_hop + i].real() / static_cast<float>(echo_fft_size);
  return out;
}

void EchoCanceller::adapt(const Spectrum& error) {
  double total = 0.0;
  for (std::size_t k = 0; k < echo_fft_size; ++k) {
    float sum = 0.0f;
    for (std::size_t p = 0; p < echo_partitions; ++p) sum += std::norm(reference_spectrum(p)[k]);
    power_[k] = power_memory * power_[k] + (1.0f - power_memory) * sum;
    total += power_[k];
  }
  // Bins with hardly any power are lifted to 5% of the mean, and at least 0.001, since the step
  // below divides by them and would blow up there.
  const float level = std::max(0.05f * static_cast<float>(total) / static_cast<float>(echo_fft_size), 0.001f);
  for (auto& p : power_) p = std::max(p, level);

  Spectrum constrained(echo_fft_size);
  for (std::size_t p = 0; p < echo_partitions; ++p) {
    auto* w = weight(p);
    const auto* x = reference_spectrum(p);
    for (std::size_t k = 0; k < echo_fft_size; ++k) w[k] += (adapt_step / power_[k]) * std::conj(x[k]) * error[k];
    // Keep the partition a 480-tap filter: zero its time-domain tail.
    std::copy(w, w + echo_fft_size, constrained.begin());
    inverse_.run(constrained);
    for (std::size_t i = 0; i < echo_fft_size; ++i)
      constrained[i] = i < echo_hop ? std::complex<float>(constrained[i].real() / echo_fft_size, 0.0f)
                                    : std::complex<float>{};
    forward_.run(constrained);
    // Leakage shrinks the weights by 0.01% per adaptation, so values that nothing confirms any
    // longer fade out.
    for (std::size_t k = 0; k < echo_fft_size; ++k) w[k] = constrained[k] * leakage;
  }
}

void EchoCanceller::suppress_residual(Spectrum& error, std::span<const float> estimate) {
  Spectrum estimate_spectrum(echo_fft_size);
  load_tail(estimate_spectrum, estimate);
  forward_.run(estimate_spectrum);
  for (std::size_t k = 0; k < echo_fft_size; ++k) {
    const float e = std::norm(error[k]);
    // The gain falls as the predicted echo outweighs what is left in the bin. With equal powers g
    // is 1/3, and a previous gain of 1 moves to 0.7 + 0.3 / 3 = 0.8. The floor of 0.05 and the
    // smoothing avoid abrupt holes in the spectrum.
    const float g = e / (1e-9f + e + 2.0f * std::norm(estimate_spectrum[k]));
    gains_[k] = 0.7f * gains_[k] + 0.3f * std::min(1.0f, std::max(0.05f, g));
    error[k] *= gains_[k];
  }
}

}  // namespace wl
