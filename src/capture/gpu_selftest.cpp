// The GPU scaler self-test compares against the CPU scaler of the tile encoder.
#include <chrono>
#include <cstdio>

#include "capture/capture_backend.h"
#include "capture/selftest.h"
#include "encoder/tile_encoder.h"

namespace wl {
namespace {

using steady = std::chrono::steady_clock;

std::uint64_t micros_since(steady::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - start).count());
}

// A count of 0 is divided as 1, giving 0 instead of a division by zero. 3000 microseconds over 2
// frames give 1.5 ms.
float average_ms(std::uint64_t micros, std::uint32_t count) {
  return static_cast<float>(micros) / static_cast<float>(std::max<std::uint32_t>(count, 1)) / 1000.0f;
}

}  // namespace

// Scales each new picture on both paths and reports the average times and how far the bytes
// differ. `frames` limits the grab attempts, not the pictures: unchanged attempts use it up too,
// and a lost capture ends the loop early.
std::string gpu_scaler_selftest(std::uint32_t frames) {
  auto backend = open_capture_backend(true, 0);
  if (!backend) return "kein Capture-Backend";
  auto [width, height] = backend->size();
  TargetSize target = selftest_target_size(width, height, 1920);
  std::string text = "backend " + std::string(backend->name()) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " -> " + std::to_string(target.width) + "x" +
                     std::to_string(target.height) + "\n";
  std::uint64_t gpu_micros = 0, cpu_micros = 0, diff_sum = 0, samples = 0;
  std::uint32_t gpu_count = 0, cpu_count = 0;
  int diff_max = 0;
  Bytes cpu;
  for (std::uint32_t attempt = 0; attempt < frames; ++attempt) {
    GrabResult result = backend->grab(200);
    if (result == GrabResult::Lost) break;
    if (result == GrabResult::NoChange) continue;
    auto start = steady::now();
    auto gpu = backend->gpu_nv12(target.width, target.height, false);
    // Taken before frame() is called, so that fetching the CPU picture counts towards neither
    // path.
    std::uint64_t gpu_spent = micros_since(start);
    FrameView frame = backend->frame();
    start = steady::now();
    downscale_to_rgb_into(frame.bytes, frame.width, frame.height, target.width, target.height, frame.bgra, cpu);
    cpu_micros += micros_since(start);
    ++cpu_count;
    // The CPU run above is already counted, so the two averages can cover different numbers of
    // frames.
    if (!gpu) continue;
    gpu_micros += gpu_spent;
    // The comma operator counts this result before the sizes are compared, so gpu_count is 1 for
    // the first one below.
    if (++gpu_count, gpu->size() != cpu.size()) {
      text += "WARN: Groessen unterschiedlich\n";
    } else if (gpu_count == 1) {
      // Only the first result is compared: once the dxgi backend has a scaler, its grab refreshes
      // just the texture, and frame() would show an older picture. The step keeps this near 30000
      // samples: 6220800 bytes give a step of 207 and 30053 samples, while small outputs use every
      // byte.
      std::size_t step = std::max<std::size_t>(gpu->size() / 30000, 1);
      for (std::size_t i = 0; i < gpu->size(); i += step) {
        int d = std::abs(static_cast<int>((*gpu)[i]) - static_cast<int>(cpu[i]));
        diff_sum += static_cast<std::uint64_t>(d);
        diff_max = std::max(diff_max, d);
        ++samples;
      }
    }
  }
  // Without any GPU result there is nothing to compare, so the CPU times are left out as well.
  if (gpu_count == 0) {
    text += "GPU-Scaler nicht verfuegbar (Fallback CPU)\n";
    if (std::string why = backend->gpu_off_reason(); !why.empty()) text += "Grund: " + why + "\n";
    return text;
  }
  // The speed factor below is CPU over GPU time, with the GPU time raised to at least 1
  // microsecond so that it never divides by zero: 12 ms against 3 ms prints 4.0x.
  float gpu_avg = average_ms(gpu_micros, gpu_count), cpu_avg = average_ms(cpu_micros, cpu_count);
  char line[256];
  std::snprintf(line, sizeof line, "GPU %.2f ms/Frame (%u Frames) | CPU %.2f ms/Frame (%u Frames) => %.1fx\n",
                static_cast<double>(gpu_avg), gpu_count, static_cast<double>(cpu_avg), cpu_count,
                static_cast<double>(cpu_avg * 1000.0f / std::max(gpu_avg * 1000.0f, 1.0f)));
  text += line;
  std::snprintf(line, sizeof line, "Bildabweichung zur CPU-Skalierung: Mittel %.2f, Max %d (von 255) ueber %llu Stichproben\n",
                static_cast<double>(diff_sum) / static_cast<double>(std::max<std::uint64_t>(samples, 1)), diff_max,
                static_cast<unsigned long long>(samples));
  return text + line;
}

}  // namespace wl
