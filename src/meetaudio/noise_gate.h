#pragma once
// Noise gate with a self-learning noise floor, a hangover and gain ramps, for 960-sample frames of
// the meeting microphone after the echo canceller.
#include <cstdint>
#include <optional>
#include <span>

namespace wl {

inline constexpr std::uint32_t default_gate_strictness = 45;

struct GateResult {
  bool open = true;
  std::optional<std::uint32_t> noise_floor;  // floor x 10,000; none while the gate is off
};

class NoiseGate {
 public:
  // Scales `frame` in place; with `gate_on` false neither the frame nor the state changes.
  GateResult process(std::span<float> frame, bool gate_on, std::uint32_t strictness);

 private:
  float target_for(float rms, std::uint32_t strictness);
  void ramp(std::span<float> frame, float target);

  int warmup_ = 25;
  float floor_ = 0.0f;
  int hangover_ = 0;
  float gain_ = 1.0f;
  bool open_ = true;
};

}  // namespace wl
