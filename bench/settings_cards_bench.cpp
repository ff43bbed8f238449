// The settings cards and the meetings tab in headless frames: each card's frame beside a bare toolkit
// frame; the audio card's first frame (which reads the device lists) beside a direct device-list
// call; and frames while a meeting create waits 2 s on the test meeting server, beside idle frames.
// The sound server is a private PulseAudio; everything runs in temporary folders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app/app_test_support.h"
#include "app/meetings_tab.h"
#include "app/settings_frame.h"
#include "audio/session_audio.h"
#include "support/meetserver/meet_server.h"
#include "support/pulse/pulse_server.h"

namespace wl {
namespace {

struct BenchApp : test::AppFixtureBase {
  BenchApp(Page page, SettingsPage sub) {
    app = make_app();
    app->page = page;
    app->settings_page = sub;
  }
  void frame() {
    clock.advance(std::chrono::milliseconds(16));
    imgui.run_frame(*app, AppFixtureBase::frame);
  }
  std::unique_ptr<App> app;
};

test::PulseServer& sound_server() {
  static test::PulseServer pulse;
  return pulse;
}

void card_frames(benchmark::State& state, SettingsPage sub) {
  BenchApp bench(Page::Settings, sub);
  for (auto _ : state) bench.frame();
}
void BM_GeneralCards(benchmark::State& state) { card_frames(state, SettingsPage::General); }
void BM_AccessCard(benchmark::State& state) { card_frames(state, SettingsPage::Access); }
void BM_AudioCard(benchmark::State& state) {
  (void)sound_server();
  card_frames(state, SettingsPage::Audio);
}
void BM_AboutCard(benchmark::State& state) { card_frames(state, SettingsPage::About); }

void BM_MeetingsTab(benchmark::State& state) {
  test::MeetServer server;
  BenchApp bench(Page::Meetings, SettingsPage::General);
  bench.folders.env.set("TN_MEET", server.base());
  for (auto _ : state) bench.frame();
}

void BM_BareToolkitFrame(benchmark::State& state) {
  test::HeadlessContext imgui;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Render();
  }
}

// Every iteration empties the lists, so the frame reads them again as the first one does.
void BM_AudioCardFirstFrame(benchmark::State& state) {
  (void)sound_server();
  BenchApp bench(Page::Settings, SettingsPage::Audio);
  for (auto _ : state) {
    bench.app->microphone_names.clear();
    bench.app->speaker_names.clear();
    bench.frame();
  }
}

void BM_DirectDeviceList(benchmark::State& state) {
  (void)sound_server();
  for (auto _ : state) benchmark::DoNotOptimize(list_audio_endpoint_names());
}

// Frames drawn while the create waits on the server (range 1) or while nothing waits (range 0).
void BM_MeetingsFramesDuringCreate(benchmark::State& state) {
  test::MeetServer server;
  server.set_api_delay(std::chrono::milliseconds(2000));
  BenchApp bench(Page::Meetings, SettingsPage::General);
  bench.folders.env.set("TN_MEET", server.base());
  bool waiting = state.range(0) != 0;
  for (auto _ : state) {
    if (waiting && !bench.app->meeting_create_busy->load()) {
      state.PauseTiming();
      start_meeting_create(*bench.app);
      state.ResumeTiming();
    }
    bench.frame();
  }
  while (bench.app->meeting_create_busy->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

BENCHMARK(BM_BareToolkitFrame);
BENCHMARK(BM_GeneralCards);
BENCHMARK(BM_AccessCard);
BENCHMARK(BM_AudioCard);
BENCHMARK(BM_AboutCard);
BENCHMARK(BM_MeetingsTab);
BENCHMARK(BM_AudioCardFirstFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectDeviceList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeetingsFramesDuringCreate)->Arg(0)->Arg(1);

}  // namespace
}  // namespace wl
