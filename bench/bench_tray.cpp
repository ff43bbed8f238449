// Idle cost of the tray: process CPU over a stretch of idle time with the tray loop running and
// without it, in one run, and the X requests the idle tray sends (none while nothing changes).
// TN_BENCH_SEKUNDEN sets the stretch (60 s by default).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "platform/tray/x_tray.h"
#include "support/process/child_process.h"
#include "support/xserver/x_server.h"
#include "tray/tray_icon.h"

namespace {

using namespace std::chrono_literals;

// Both arguments of the benchmark take the same path: an X server, a tray host in a child process,
// a wait for its ready line, then one measured sleep. Only argument 1 adds a second thread that
// runs the tray loop on the benchmark's own driver and control. CPU time and the request count are
// read right before and after the sleep, which keeps start-up and docking out of the figures.
double process_cpu_seconds() {
  rusage usage{};
  // Covers all threads of this process, so the tray thread counts, but not child processes such as
  // the tray host.
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::chrono::seconds stretch() {
  const char* value = std::getenv("TN_BENCH_SEKUNDEN");
  // atoi gives 0 for text without a leading number, so unset, unreadable, zero and negative values
  // all end at 60; "5" gives 5 s.
  int seconds = value ? std::atoi(value) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// Nothing changes: one state, one tooltip.
class IdleDriver final : public wl::platform::TrayDriver {
 public:
  std::pair<int, std::string> state() override { return {1, "Wendloop 0.29.4\nID 123 456 789\nBereit"}; }
  wl::platform::TrayPicture picture(int state, int size) override { return wl::tray::draw_tray_icon(state, size); }
  std::vector<wl::platform::TrayMenuEntry> menu() override { return {}; }
  void menu_chosen(int) override {}
  void clicked() override {}
  void show_window_requested() override {}
};

void BM_IdleTray(benchmark::State& state) {
  const bool with_tray = state.range(0) != 0;
  auto server = wl::test::XServer::start({.width = 320, .height = 240});
  if (!server) return state.SkipWithError("kein Xvfb");
  server->use_for_process();
  wl::test::ChildProcess tray_host({std::string(WENDLOOP_TEST_BIN_DIR) + "/tests/support/trayhost/wl_test_trayhost"},
                                   {{"DISPLAY", server->display()}});
  if (!tray_host.wait_for_line(std::regex("^ready$"), 20s)) return state.SkipWithError("kein Infobereich");
  IdleDriver driver;
  wl::platform::TrayControl control;
  std::thread loop;
  if (with_tray) {
    loop = std::thread([&] { (void)wl::platform::run_x_tray(driver, control); });
    (void)tray_host.wait_for_line(std::regex("^dock "), 20s);
    std::this_thread::sleep_for(2s);  // docked, drawn, settled
  }
  for (auto _ : state) {
    const std::uint64_t requests_before = control.x_requests();
    const double cpu_before = process_cpu_seconds();
    const auto seconds = stretch();
    std::this_thread::sleep_for(seconds);
    const double cpu = process_cpu_seconds() - cpu_before;
    // 0.03 s of CPU over a 60 s stretch gives 0.05.
    state.counters["cpu_prozent"] = 100.0 * cpu / static_cast<double>(seconds.count());
    state.counters["x_anfragen"] = static_cast<double>(control.x_requests() - requests_before);
  }
  // The loop thread uses driver and control by reference, so it must be stopped and joined before
  // they go out of scope.
  control.request_stop();
  if (loop.joinable()) loop.join();
}

BENCHMARK(BM_IdleTray)->Arg(0)->Arg(1)->ArgName("tray")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
