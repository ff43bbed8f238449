/*
 * Picks the capture source and measures it. The choice goes from dxgi through the screenshot
 * source to the gdi copy and takes the first that opens. The benchmark uses the same choice, so
 * its report names the source that was really measured.
 */
#include <chrono>
#include <cstdio>

#include "capture/backends.h"
#include "datafiles/folders.h"

namespace wl {

// Returns null when no source opens, so callers have to check. With allow_dxgi false the search
// starts at the screenshot source.
std::unique_ptr<CaptureBackend> open_capture_backend(bool allow_dxgi, std::size_t monitor) {
  if (allow_dxgi) {
    auto dxgi = open_dxgi_backend(monitor);
    if (dxgi) return std::move(*dxgi);
    append_capture_log("dxgi unavailable: " + dxgi.error_text());
  }
  if (auto shot = open_screenshot_backend(monitor)) return std::move(*shot);
  auto gdi = open_gdi_backend(monitor);
  if (gdi) return std::move(*gdi);
  append_capture_log("gdi unavailable: " + gdi.error_text());
  return nullptr;
}

std::string capture_benchmark(bool allow_dxgi) {
  using clock = std::chrono::steady_clock;
  auto backend = open_capture_backend(allow_dxgi, 0);
  if (!backend) return "kein Capture-Backend verfuegbar\n";
  auto [width, height] = backend->size();
  std::string text = "backend " + std::string(backend->name()) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + "\n";
  auto start = clock::now();
  std::uint32_t frames = 0, unchanged = 0;
  std::uint64_t grab_micros = 0;
  // With a limit of 200 ms per grab, a still desktop can take up to about 4 seconds here.
  for (int i = 0; i < 20; ++i) {
    auto before = clock::now();
    GrabResult result = backend->grab(200);
    // Includes the wait for a change inside grab, not just the copying.
    auto spent = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - before).count();
    if (result == GrabResult::NewPicture) {
      ++frames;
      grab_micros += static_cast<std::uint64_t>(spent);
    } else if (result == GrabResult::NoChange) {
      ++unchanged;
    } else {
      text += "capture lost\n";
      break;
    }
  }
  float seconds = std::chrono::duration<float>(clock::now() - start).count();
  char line[160];
  // Only grabs that brought a picture enter the average: 30000 microseconds over 10 frames print
  // 3.00 ms. With no frames the divisor is 1 and the result 0.
  std::snprintf(line, sizeof line, "%u Frames, %u unveraendert in %.2fs | %.2f ms pro echtem Frame\n", frames,
                unchanged, static_cast<double>(seconds),
                static_cast<double>(grab_micros) / std::max<std::uint32_t>(frames, 1) / 1000.0);
  return text + line;
}

}  // namespace wl
