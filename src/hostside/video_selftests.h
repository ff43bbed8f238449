#pragma once
// The console self-tests of the tile-delta path (--deltatest) and of the H.264 path beside JPEG
// (--videotest), measured on monitor 0 in both session modes.
#include <cstdint>
#include <string>

#include "capture/selftest.h"  // selftest_target_size
#include "hostside/capture_thread.h"

namespace wl {

std::string delta_selftest(std::uint32_t frames, const CaptureSources& sources = system_capture_sources());
std::string video_selftest(std::uint32_t frames, const CaptureSources& sources = system_capture_sources());

}  // namespace wl
