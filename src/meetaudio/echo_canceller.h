#pragma once
// Acoustic echo canceller for 48 kHz mono meeting audio: a partitioned frequency-domain adaptive
// filter (20 partitions of 480 taps, 200 ms of echo path), adapted by normalised LMS only while the
// far end is active and the near end is not louder, followed by a per-bin residual suppressor.
// Owned by the engine thread; nothing here is shared.
#include <array>
#include <complex>
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

struct AVTXContext;

namespace wl {

inline constexpr std::size_t echo_hop = 480;          // 10 ms
inline constexpr std::size_t echo_fft_size = 960;
inline constexpr std::size_t echo_partitions = 20;

// One unnormalised complex transform of length 960 (inverse(forward(x)) = 960 x), planned once.
class Transform960 {
 public:
  explicit Transform960(bool inverse);
  ~Transform960();
  Transform960(const Transform960&) = delete;
  Transform960& operator=(const Transform960&) = delete;

  void run(std::span<std::complex<float>> data);  // in place

 private:
  AVTXContext* context_ = nullptr;
  void (*function_)(AVTXContext*, void*, void*, std::ptrdiff_t) = nullptr;
  std::vector<std::complex<float>> scratch_;
};

class EchoCanceller {
 public:
  using Spectrum = std::vector<std::complex<float>>;

  EchoCanceller();

  // One hop: `mic` and `reference` are the 480 samples of the same 10 ms; returns the cleaned hop.
  std::array<float, echo_hop> process_hop(std::span<const float, echo_hop> mic,
                                          std::span<const float, echo_hop> reference);

  // The 20 x 960 filter weights, partition after partition (for inspection).
  const Spectrum& weights() const { return weights_; }

 private:
  // X_age: 0 the newest reference spectrum, 19 the oldest.
  std::complex<float>* reference_spectrum(std::size_t age);
  std::complex<float>* weight(std::size_t p) { return weights_.data() + p * echo_fft_size; }
  void adapt(const Spectrum& error);
  void suppress_residual(Spectrum& error, std::span<const float> estimate);

  Spectrum weights_;     // W
  Spectrum history_;     // X, circular by `newest_`
  std::size_t newest_ = 0;
  std::array<float, echo_hop> prev_reference_{};
  std::vector<float> power_;  // P
  std::vector<float> gains_;  // G
  std::deque<float> peaks_;
  Transform960 forward_{false};
  Transform960 inverse_{true};
};

}  // namespace wl
