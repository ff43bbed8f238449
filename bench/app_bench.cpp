// The home window's frame body in headless frames: with the halo backdrop, without it, and beside a
// bare toolkit frame that draws nothing.
#include <benchmark/benchmark.h>

#include <fstream>

#include "app/app_test_support.h"
#include "theme/theme.h"

namespace wl {
namespace {

struct BenchApp : test::AppFixtureBase {
  explicit BenchApp(const char* preset) {
    Appearance look;
    look.preset = preset;
    std::ofstream(appearance_path()) << appearance_json(look);
    apply_theme(imgui.get(), look);
    app = make_app();
  }
  std::unique_ptr<App> app;
};

void frames(benchmark::State& state, const char* preset) {
  BenchApp bench(preset);
  for (auto _ : state) {
    bench.clock.advance(std::chrono::milliseconds(16));
    bench.imgui.run_frame(*bench.app, bench.frame);
  }
}

void BM_AppUpdateHalo(benchmark::State& state) { frames(state, "navy"); }
void BM_AppUpdatePlain(benchmark::State& state) { frames(state, "dunkel"); }

void BM_BareToolkitFrame(benchmark::State& state) {
  test::HeadlessContext imgui;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Render();
  }
}

BENCHMARK(BM_AppUpdateHalo);
BENCHMARK(BM_AppUpdatePlain);
BENCHMARK(BM_BareToolkitFrame);

}  // namespace
}  // namespace wl
