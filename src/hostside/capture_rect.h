#pragma once
// The captured area on the virtual desktop: written by the capture thread, read by the control loop
// to map absolute mouse positions. Until the capture thread writes the first real monitor rectangle,
// positions map onto 0, 0, 1920, 1080.
#include <cstdint>
#include <memory>

#include "base/guarded.h"

namespace wl {

struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool operator==(const CaptureRect&) const = default;
};

using SharedCaptureRect = std::shared_ptr<Guarded<CaptureRect>>;

inline SharedCaptureRect new_capture_rect() { return std::make_shared<Guarded<CaptureRect>>(CaptureRect{}); }

}  // namespace wl
