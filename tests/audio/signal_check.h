#pragma once
// Small signal measures for the audio tests.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace wl::test {

inline std::vector<std::int16_t> sine(double hz, double amplitude, std::uint32_t rate, std::size_t count) {
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  return s;
}

// Frequency from the number of rising zero crossings (with a little hysteresis against noise).
inline double zero_crossing_hz(std::span<const std::int16_t> s, std::uint32_t rate) {
  std::size_t first = 0, last = 0, crossings = 0;
  bool below = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (below && s[i] > 200) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
      below = false;
    } else if (s[i] < -200) {
      below = true;
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

inline double mean_abs(std::span<const std::int16_t> s) {
  double sum = 0;
  for (auto v : s) sum += std::abs(static_cast<int>(v));
  return s.empty() ? 0.0 : sum / s.size();
}

}  // namespace wl::test
