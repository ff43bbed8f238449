#pragma once
// The codec self-test behind --h264test: encodes a moving test picture, decodes it again and reports
// speed, data rate and the picture error after the round trip.
#include <cstdint>
#include <string>

#include "base/text.h"

namespace wl {

// The report text, one line per step, every line ending with a line break.
std::string h264_selftest(std::uint32_t frames);

// Test picture n: RGB 1920 x 1080 of gradients, an 8 x 8 checkerboard and a moving yellow rectangle.
void build_test_picture(std::uint32_t n, Bytes& rgb);

}  // namespace wl
