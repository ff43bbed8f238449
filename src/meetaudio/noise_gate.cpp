/*
 * Learns the background level from each frame's RMS and fades frames that do not stand out from
 * it. `process` updates the floor first, then gets a gain of 0 or 1 from `target_for`, which
 * `ramp` approaches sample by sample. Floor, hangover and gain carry over, so an instance needs
 * consecutive frames of one stream.
 */
#include "meetaudio/noise_gate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wl {
namespace {

constexpr int warmup_frames = 25;
constexpr int hangover_frames = 15;
constexpr float open_step = 1.0f / 384.0f;    // 8 ms to open fully
constexpr float close_step = 1.0f / 1920.0f;  // 40 ms to close fully

float rms_of(std::span<const float> frame) {
  if (frame.empty()) return 0.0f;
  double sum = 0.0;
  for (float x : frame) sum += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size())));
}

std::uint32_t reported_floor(float floor) {
  const double scaled = std::trunc(static_cast<double>(floor) * 10000.0);
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 4294967295.0));
}

}  // namespace

GateResult NoiseGate::process(std::span<float> frame, bool gate_on, std::uint32_t strictness) {
  if (!gate_on) return {true, std::nullopt};
  const float rms = rms_of(frame);
  // The first frame sets the floor outright; the 25 warm-up frames pass unscaled.
  if (warmup_ == warmup_frames)
    floor_ = rms;
  else if (rms < floor_)
    floor_ = 0.85f * floor_ + 0.15f * rms;  // falls quickly
  else
    floor_ = 0.9995f * floor_ + 0.0005f * rms;  // rises slowly
  if (warmup_ > 0) {
    --warmup_;
    open_ = true;
  } else {
    const float target = target_for(rms, strictness);
    ramp(frame, target);
    open_ = target > 0.5f;
  }
  return {open_, reported_floor(floor_)};
}

float NoiseGate::target_for(float rms, std::uint32_t strictness) {
  const float s = static_cast<float>(std::min<std::uint32_t>(strictness, 100)) / 100.0f;
  // Strictness 45 gives factor 4.7 and minimum 0.006; with a floor of 0.001 the product is 0.0047,
  // so the minimum decides.
  const float threshold = std::max((6.0f * s + 2.0f) * floor_, 0.01f * s + 0.0015f);
  if (rms > threshold) {
    hangover_ = hangover_frames;
    return 1.0f;
  }
  if (hangover_ > 0) {
    --hangover_;
    // After the last loud frame, 14 quiet ones stay open and the fifteenth starts closing.
    return hangover_ > 0 ? 1.0f : 0.0f;
  }
  return 0.0f;
}

void NoiseGate::ramp(std::span<float> frame, float target) {
  for (float& sample : frame) {
    if (std::fabs(gain_ - target) > std::numeric_limits<float>::epsilon())
      gain_ = target > gain_ ? std::min(gain_ + open_step, target) : std::max(gain_ - close_step, target);
    sample *= gain_;
  }
}

}  // namespace wl
