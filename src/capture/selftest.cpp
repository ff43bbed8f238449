/*
 * Builds the text reports of the capture self-tests from the benchmark and the monitor list, and
 * holds the size rule that the GPU test shares.
 */
#include "capture/selftest.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "capture/backends.h"
#include "capture/capture_backend.h"

namespace wl {

std::string capture_selftest() {
  return "== DXGI Desktop Duplication ==\n" + capture_benchmark(true) + "== " + screenshot_source_name +
         " (Screenshot-Fallback) ==\n" + capture_benchmark(false);
}

// Calculated in double so that height times limit cannot overflow 32 bits. 3440x1440 with a limit
// of 1920 gives 1920x804; 1367x769 is only made even, 1366x768.
TargetSize selftest_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t width_limit) {
  TargetSize t{width, height};
  if (width > width_limit) {
    double h = std::round(static_cast<double>(height) * width_limit / std::max<std::uint32_t>(width, 1));
    t = {width_limit, static_cast<std::uint32_t>(std::clamp(h, 0.0, 4294967295.0))};
  }
  if (t.width == 0) t.width = 1;
  t.width = std::max<std::uint32_t>(t.width & ~1u, 2);
  t.height = std::max<std::uint32_t>(t.height & ~1u, 2);
  return t;
}

std::string monitors_report() {
  std::string text;
  auto monitors = list_monitors(true);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorInfo& m = monitors[i];
    // Blank names are numbered from 1, though the index printed before them starts at 0.
    std::string name = is_blank(m.name) ? "Bildschirm " + std::to_string(i + 1) : m.name;
    text += std::to_string(i) + ": " + name + " " + std::to_string(m.width) + "x" + std::to_string(m.height) +
            (m.primary ? "  (primaer)" : "") + "\n";
  }
  return text;
}

}  // namespace wl
