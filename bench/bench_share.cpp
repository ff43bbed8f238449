// Per-frame cost of the share's processor path and of the camera fitter, beside libswscale doing the same
// size change and colour conversion and beside one XShm grab of a 1080p screen; and the share thread's
// processor time on a still screen with and without its pacing.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <chrono>
#include <memory>
#include <thread>

extern "C" {
#include <libswscale/swscale.h>
}

#include "meetcam/nv12_fit.h"
#include "meetschirm/share_capture.h"
#include "bench_screen.h"
// after the others: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

wl::Bytes bgra_picture(std::uint32_t w, std::uint32_t h) {
  wl::Bytes bytes(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return bytes;
}

void ShareFrame1080p(benchmark::State& state) {
  const wl::Bytes bgra = bgra_picture(1920, 1080);
  const wl::FrameView view{bgra, 1920, 1080, true};
  wl::Bytes nv12;
  for (auto _ : state) {
    wl::scale_share_picture(view, wl::CropRect{}, {1920, 1080}, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(ShareFrame1080p)->Unit(benchmark::kMillisecond);

void SwscaleBgraToNv12_1080p(benchmark::State& state) {
  const wl::Bytes bgra = bgra_picture(1920, 1080);
  wl::Bytes nv12(1920 * 1080 * 3 / 2);
  SwsContext* context = sws_getContext(1920, 1080, AV_PIX_FMT_BGRA, 1920, 1080, AV_PIX_FMT_NV12, SWS_AREA, nullptr,
                                       nullptr, nullptr);
  const std::uint8_t* source[] = {bgra.data()};
  const int source_stride[] = {1920 * 4};
  std::uint8_t* target[] = {nv12.data(), nv12.data() + 1920 * 1080};
  const int target_stride[] = {1920, 1920};
  for (auto _ : state) {
    sws_scale(context, source, source_stride, 0, 1080, target, target_stride);
    benchmark::DoNotOptimize(nv12.data());
  }
  sws_freeContext(context);
}
BENCHMARK(SwscaleBgraToNv12_1080p)->Unit(benchmark::kMillisecond);

void FitNv12_720pToCamera(benchmark::State& state) {
  wl::Bytes source(1280 * 720 * 3 / 2);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13);
  wl::Bytes out;
  for (auto _ : state) {
    wl::fit_nv12(source, 1280, 720, 640, 360, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(FitNv12_720pToCamera)->Unit(benchmark::kMicrosecond);

void SwscaleNv12_720pToCamera(benchmark::State& state) {
  wl::Bytes source(1280 * 720 * 3 / 2, 100);
  wl::Bytes out(640 * 360 * 3 / 2);
  SwsContext* context =
      sws_getContext(1280, 720, AV_PIX_FMT_NV12, 640, 360, AV_PIX_FMT_NV12, SWS_AREA, nullptr, nullptr, nullptr);
  const std::uint8_t* in[] = {source.data(), source.data() + 1280 * 720};
  const int in_stride[] = {1280, 1280};
  std::uint8_t* target[] = {out.data(), out.data() + 640 * 360};
  const int target_stride[] = {640, 640};
  for (auto _ : state) {
    sws_scale(context, in, in_stride, 0, 720, target, target_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(context);
}
BENCHMARK(SwscaleNv12_720pToCamera)->Unit(benchmark::kMicrosecond);

using wl::bench::screen;

// The shared screen with a second colour in the middle, painted once.
bool ready(benchmark::State& state) {
  if (!wl::bench::screen_ready(state)) return false;
  static const bool painted = [] {
    screen()->paint->fill({400, 300, 800, 400}, 0xcc8833);
    return true;
  }();
  return painted;
}

void XShmGrab1080p(benchmark::State& state) {
  if (!ready(state)) return;
  Display* d = screen()->paint->display();
  const int number = DefaultScreen(d);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, number), static_cast<unsigned>(DefaultDepth(d, number)),
                                  ZPixmap, nullptr, &segment, 1920, 1080);
  segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                         IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(d, &segment);
  shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  for (auto _ : state) {
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(image->data);
  }
  XShmDetach(d, &segment);
  XSync(d, False);
  XDestroyImage(image);
  shmdt(segment.shmaddr);
}
BENCHMARK(XShmGrab1080p)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor share of the share thread on a still screen over 3 s (the benchmark's own thread sleeps
// meanwhile): the 1080p monitor (its source tells a still screen apart) and a still 1280x720 window
// (whose copy is new every time), with the pacing in ms: 66 as shipped, 0 as the loop was before.
void measure_share(benchmark::State& state, wl::ShareTarget target) {
  wl::set_share_pacing_for_bench(std::chrono::milliseconds(state.range(0)));
  for (auto _ : state) {
    auto share = wl::spawn_screen_share_thread(target);
    if (!share) {
      state.SkipWithError(share.error_text().c_str());
      break;
    }
    const auto ended = share->cells().ended;
    const std::uint64_t frames_before = share->cells().frame_count->load();
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["frames_per_s"] = static_cast<double>(share->cells().frame_count->load() - frames_before) / wall;
    share = wl::fail("beendet");  // releasing the handle stops the thread
    while (!ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  wl::set_share_pacing_for_bench(wl::kSharePacing);
}

void ShareThreadStillMonitor(benchmark::State& state) {
  if (!ready(state)) return;
  measure_share(state, {wl::ShareKind::Monitor, 0});
}
BENCHMARK(ShareThreadStillMonitor)->Arg(66)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShareThreadStillWindow(benchmark::State& state) {
  if (!ready(state)) return;
  wl::test::TestWindow window(*screen()->paint, {100, 100, 1280, 720}, "Stilles Fenster", 0x44aa66);
  screen()->paint->sync();
  measure_share(state, {wl::ShareKind::Window, window.id()});
}
BENCHMARK(ShareThreadStillWindow)->Arg(66)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
