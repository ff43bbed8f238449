#pragma once
// The openers of the individual sources; open_capture_backend tries them in order.
#include <cstddef>
#include <memory>
#include <vector>

#include "base/result.h"
#include "capture/capture_backend.h"

namespace wl {

// One duplication output: a monitor of the local X server that MIT-SHM and XDamage can capture.
struct DuplicationOutput {
  std::string name;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The outputs with (0, 0) first, then by left, then by top; "kein angeschlossener Ausgang" when none.
Result<std::vector<DuplicationOutput>> list_dxgi_outputs();

Result<std::unique_ptr<CaptureBackend>> open_dxgi_backend(std::size_t monitor);
// The screenshot source for the monitor at min(monitor, count - 1) of the sorted list; it has
// grabbed once already.
Result<std::unique_ptr<CaptureBackend>> open_screenshot_backend(std::size_t monitor);
Result<std::unique_ptr<CaptureBackend>> open_gdi_backend(std::size_t monitor);

// The screenshot source's short name, as its backend reports it.
inline constexpr const char* screenshot_source_name = "xgetimage";

// Enumeration positions sorted with monitor_order.
std::vector<std::size_t> sorted_monitor_positions(const std::vector<MonitorInfo>& enumerated);

}  // namespace wl
