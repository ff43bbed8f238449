// A 1920x1080 grab per capture backend beside one plain XGetImage of the same area, on a private Xvfb.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "capture/backends.h"
#include "bench_screen.h"
// after the others: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using wl::bench::screen;

bool ready(benchmark::State& state) { return wl::bench::screen_ready(state); }

void BM_PlainXGetImage(benchmark::State& state) {
  if (!ready(state)) return;
  Display* d = screen()->paint->display();
  for (auto _ : state) {
    // Every call allocates a new image, and XDestroyImage below frees the structure and its
    // pixels, so allocation is part of the measured cost.
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(image->data);
    XDestroyImage(image);
  }
}

// Grabs after a change of `changed` pixels in the middle of the screen.
void grab_after_change(benchmark::State& state, std::unique_ptr<wl::CaptureBackend> backend, unsigned changed_side) {
  // Counting up gives each fill a colour different from the one before, so there is a change to
  // find. The mask keeps the value within 24 bits.
  std::uint32_t colour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A 16:9 box centred on the screen: side 160 gives 160x90 at (880, 495), side 1920 gives the
    // full 1920x1080 at (0, 0). Painting happens while the timer is paused.
    screen()->paint->fill({960 - static_cast<int>(changed_side) / 2, 540 - static_cast<int>(changed_side * 9 / 16) / 2,
                           changed_side, changed_side * 9 / 16},
                          colour++ & 0xffffff);
    state.ResumeTiming();
    if (backend->grab(100) != wl::GrabResult::NewPicture) state.SkipWithError("kein neues Bild");
  }
}

// Opens the backend with index 0 and grabs once, untimed, so the first picture is out of the way
// before measuring. On failure the benchmark is already marked as skipped and null is returned, so
// callers just leave.
template <class Open>
std::unique_ptr<wl::CaptureBackend> opened(benchmark::State& state, Open open) {
  auto backend = open(0);
  if (!backend) {
    state.SkipWithError(backend.error_text().c_str());
    return nullptr;
  }
  (*backend)->grab(100);
  return std::move(*backend);
}

void BM_GrabDxgi(benchmark::State& state) {
  if (!ready(state)) return;
  // Set before the backend opens and removed after the run, because BM_GpuNv12 opens the same
  // backend later in this process.
  setenv("TN_NOGPU", "", 1);
  // The argument is the width of the changed box.
  if (auto b = opened(state, wl::open_dxgi_backend)) grab_after_change(state, std::move(b), state.range(0));
  unsetenv("TN_NOGPU");
}

void BM_GrabScreenshot(benchmark::State& state) {
  if (!ready(state)) return;
  if (auto b = opened(state, wl::open_screenshot_backend)) grab_after_change(state, std::move(b), 1920);
}

void BM_GrabGdi(benchmark::State& state) {
  if (!ready(state)) return;
  if (auto b = opened(state, wl::open_gdi_backend)) grab_after_change(state, std::move(b), 1920);
}

// Nothing is painted or grabbed inside the loop, so the one grab made in `opened` is the only one
// and the time is that of `gpu_nv12` alone. The two arguments are the target width and height.
void BM_GpuNv12(benchmark::State& state) {
  if (!ready(state)) return;
  auto b = opened(state, wl::open_dxgi_backend);
  if (!b) return;
  for (auto _ : state) {
    auto nv12 = b->gpu_nv12(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)), true);
    if (!nv12) state.SkipWithError("kein GPU-Scaler");
  }
}

}  // namespace

BENCHMARK(BM_PlainXGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabDxgi)->Arg(1920)->Arg(160)->Unit(benchmark::kMillisecond);  // whole screen changed, a small box
BENCHMARK(BM_GrabScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabGdi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuNv12)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);
