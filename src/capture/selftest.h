#pragma once
// Console self-tests of capture. Each returns its report text; the caller writes the file
// (captest.txt, gputest.txt in the data folder) and prints it.
#include <cstdint>
#include <string>

#include "capture/capture_backend.h"

namespace wl {

// Both benchmarks: with the duplication backend allowed, then the screenshot source alone.
std::string capture_selftest();
// GPU against CPU scaling of `frames` grab attempts (the command line's default is 60).
std::string gpu_scaler_selftest(std::uint32_t frames);
// "--monitors": one line "{index}: {name} {w}x{h}" per monitor, "  (primaer)" after the primary.
std::string monitors_report();

// The target size for a width limit: scaled to the limit when wider, even, at least 2.
using TargetSize = FrameSize;
TargetSize selftest_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t width_limit);

}  // namespace wl
