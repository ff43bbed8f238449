// The GUI layer against bare GLFW + ImGui: start-up to the first frame, idle CPU at a 250 ms
// repaint, one gallery frame, and the font atlas per scale. Runs on a private X server.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>

#include "bare_loop.h"
#include "platform/gui/gui_fonts.h"
#include "platform/gui/gui_window.h"
#include "support/xserver/x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server starts on the first call and is shared by all window benchmarks. A failed start is
// remembered as null and not tried again, so every caller checks for it before opening a window.
std::unique_ptr<wl::test::XServer>& server() {
  static std::unique_ptr<wl::test::XServer> value = [] {
    auto s = wl::test::XServer::start({.width = 1280, .height = 800});
    if (s) s->use_for_process();
    return s;
  }();
  return value;
}

// User plus system time of all threads in this process. Work done by other processes is not
// included.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Both the layer and the bare loop draw this, so their frames carry the same load: 20 rows of four
// widgets.
void gallery_widgets() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("galerie", nullptr, ImGuiWindowFlags_NoDecoration);
  // Static because ImGui edits these values through pointers and they must persist from frame to
  // frame.
  static bool check = true;
  static float value = 0.4f;
  static char text[64] = "Wendloop";
  for (int i = 0; i < 20; ++i) {
    // The labels repeat in each row; the pushed row number keeps their widget ids distinct.
    ImGui::PushID(i);
    ImGui::Button("Verbinden");
    ImGui::SameLine();
    ImGui::Checkbox("Ton", &check);
    ImGui::SameLine();
    ImGui::SliderFloat("Lautstaerke", &value, 0, 1);
    ImGui::InputText("Name", text, sizeof text);
    ImGui::PopID();
  }
  ImGui::End();
}

// A run of the layer: `frames` frames, the app repainting after `repaint`.
struct LayerRun {
  double first_frame_seconds = 0;
  double cpu = 0;
  bool ok = false;
};
// Runs one complete window from opening to closing and measures it from outside.
LayerRun run_layer(int frames, std::chrono::milliseconds repaint, bool gallery) {
  LayerRun run;
  auto started = Clock::now();
  double cpu_before = cpu_seconds();
  struct App : wl::gui::App {
    int left;
    std::chrono::milliseconds repaint;
    bool gallery;
    Clock::time_point started;
    // Points into the caller's `run`, so the app must not be used after `run_layer` returns.
    double* first;
    void update(wl::gui::Frame& frame) override {
      // Zero means not yet recorded, so only the first update writes it. The time is taken on
      // entry, before any widget is drawn.
      if (*first == 0) *first = std::chrono::duration<double>(Clock::now() - started).count();
      if (gallery) gallery_widgets();
      frame.request_repaint_after(repaint);
      // Counted down before the test: with `left` at 1 the first update closes the window, with 9
      // the ninth does.
      if (--left <= 0) frame.close();
    }
  };
  wl::gui::WindowOptions options;
  options.title = "Bench";
  options.width = 1100;
  options.height = 720;
  auto result = wl::gui::run_native_window(options, wl::gui::Renderer::OpenGl, wl::gui::Acceleration::Preferred,
                                           [&](wl::gui::Frame&) -> wl::Result<std::unique_ptr<wl::gui::App>> {
                                             auto app = std::make_unique<App>();
                                             app->left = frames;
                                             app->repaint = repaint;
                                             app->gallery = gallery;
                                             app->started = started;
                                             app->first = &run.first_frame_seconds;
                                             return std::unique_ptr<wl::gui::App>(std::move(app));
                                           });
  // The difference spans the whole call, so opening and closing the window count as well as the
  // frames.
  run.cpu = cpu_seconds() - cpu_before;
  run.ok = result.ok();
  return run;
}

// The same with nothing but GLFW, the stock ImGui backends and a timed wait.
LayerRun run_bare(int frames, std::chrono::milliseconds repaint, bool gallery) {
  const double cpu_before = cpu_seconds();
  // Without the gallery the function is empty, and the bare loop then draws nothing.
  const auto bare = wl::bench::run_bare_loop(frames, repaint, gallery ? std::function<void()>(gallery_widgets) : nullptr);
  return LayerRun{bare.first_frame_seconds, cpu_seconds() - cpu_before, bare.ok};
}

// Each iteration opens a new window for a single frame. Only the reported first-frame time counts,
// so closing the window stays out of the result.
void startup(benchmark::State& state, bool layer) {
  if (!server()) return state.SkipWithError("kein X-Server");
  for (auto _ : state) {
    LayerRun run = layer ? run_layer(1, 0ms, false) : run_bare(1, 0ms, false);
    if (!run.ok) return state.SkipWithError("Fenster geht nicht");
    state.SetIterationTime(run.first_frame_seconds);
  }
}
// Manual time makes the library use the value from SetIterationTime in place of its own clock. The
// fixed count limits how many windows are opened.
BENCHMARK_CAPTURE(startup, layer, true)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, bare, false)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Eight frames 250 ms apart: CPU seconds per wall second of waiting.
void idle_cpu(benchmark::State& state, bool layer) {
  if (!server()) return state.SkipWithError("kein X-Server");
  double cpu = 0;
  for (auto _ : state) {
    // Nine frames have eight waits between them, 8 x 250 ms = 2 s, which is the 2.0 divided by
    // below.
    LayerRun run = layer ? run_layer(9, 250ms, false) : run_bare(9, 250ms, false);
    cpu = run.cpu;
  }
  // For example, 0.03 s of CPU over the 2 s gives 1.5 percent. `cpu` holds the last run only,
  // which is enough with the single iteration registered below.
  state.counters["cpu_percent"] = cpu / 2.0 * 100;
}
BENCHMARK_CAPTURE(idle_cpu, layer, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(idle_cpu, bare, false)->Iterations(1)->Unit(benchmark::kMillisecond);

// 120 gallery frames back to back.
void gallery_frames(benchmark::State& state, bool layer) {
  if (!server()) return state.SkipWithError("kein X-Server");
  for (auto _ : state) {
    auto started = Clock::now();
    LayerRun run = layer ? run_layer(120, 0ms, true) : run_bare(120, 0ms, true);
    if (!run.ok) return state.SkipWithError("Fenster geht nicht");
    // The wall time of the whole run is spread over its 120 frames, window set-up and closing
    // included: 1.2 s would be reported as 10 ms per frame.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count() / 120);
  }
}
BENCHMARK_CAPTURE(gallery_frames, layer, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gallery_frames, bare, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void atlas(benchmark::State& state) {
  // Benchmark arguments are integers, so the scale comes in percent: 85 becomes 0.85.
  float scale = static_cast<float>(state.range(0)) / 100;
  int width = 0, height = 0;
  for (auto _ : state) {
    // A new atlas in every iteration, so each one is built from nothing and no glyphs carry over.
    ImFontAtlas fonts;
    wl::gui::build_fonts(fonts, wl::gui::FontSizes{}, scale);
    width = fonts.TexWidth;
    height = fonts.TexHeight;
  }
  state.counters["width"] = width;
  state.counters["height"] = height;
  // Four bytes per pixel: a 1024x512 atlas would give 2,097,152.
  state.counters["rgba_bytes"] = width * height * 4.0;
}
BENCHMARK(atlas)->Arg(85)->Arg(100)->Arg(135)->Unit(benchmark::kMillisecond);

}  // namespace
