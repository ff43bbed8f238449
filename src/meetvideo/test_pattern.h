#pragma once
// The synthetic video source of the meeting self-tests: colour bars that move 4 pixels left per frame and a
// white square that moves 7 pixels right, so that a received picture shows both its brightness and motion.
#include <cstdint>

#include "base/text.h"

namespace wl {

struct TestPattern {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame = 0;
};

inline constexpr std::uint32_t kTestPatternBarWidth = 80;

// RGB of the bar colour `index` (0 to 5).
const std::uint8_t* test_pattern_bar_colour(unsigned index);

// The next picture, width x height x 3 bytes of RGB; the frame number advances by one.
Bytes next_test_pattern(TestPattern& pattern);

}  // namespace wl
