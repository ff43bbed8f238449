#pragma once
// The console self-tests of the tile-delta path (--deltatest) and of the H.264 path beside JPEG
// (--videotest), measured on monitor 0 in both session modes.
#include <cstdint>
#include <string>

#include "hostside/capture_thread.h"

namespace wl {

std::string delta_selftest(std::uint32_t frames, const CaptureSources& sources = system_capture_sources());
std::string video_selftest(std::uint32_t frames, const CaptureSources& sources = system_capture_sources());

// The self-tests' picture size for a width limit: the height follows the aspect ratio, rounded to the
// nearest pixel; both even and at least 2.
FrameSize selftest_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

}  // namespace wl
