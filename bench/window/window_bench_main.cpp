// window_bench: what the home window costs at rest, beside a plain `--headless` host in the same run
// (each registered at a loopback test relay, on a private X server), and how long `--shot` takes from
// exec to the written picture. Not a timed test; run it from <build>/bench.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "session/process_usage.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto idle_window = 5s;
constexpr int shot_runs = 5;

std::map<std::string, std::string> environment(const std::string& display, const std::string& relay,
                                               const fs::path& home) {
  return {{"DISPLAY", display},
          {"TN_RELAY", relay},
          {"TN_ALLOW_INSECURE_RELAY", "1"},
          {"TN_CONFIG", (home / "cfg").string()},
          {"HOME", home.string()},
          {"TN_STUN", ""},
          {"TN_LOKAL_PROBE", "127.0.0.1:9"},
          {"TN_PROBE_ZIELE", "127.0.0.1:9"},
          {"TN_NOP2P", "1"},
          {"TN_PASSWORD", "bench-pw"},
          {"TN_REGISTRY_DIR", (home / "registry").string()},
          {"ProgramData", (home / "programdata").string()}};
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds bound) {
  auto until = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void idle_cost(const std::string& display, const fs::path& root) {
  // One relay each: both hosts of this machine share its identity, so at one relay they would replace
  // each other.
  wl::test::TestRelay window_relay, headless_relay;
  wl::test::ChildProcess window({WENDLOOP_BINARY}, environment(display, window_relay.url(), root / "window"));
  wl::test::ChildProcess headless({WENDLOOP_BINARY, "--headless"},
                                  environment(display, headless_relay.url(), root / "headless"));
  auto registered = [](const wl::test::TestRelay& relay) { return !relay.online_hosts().empty(); };
  if (!wait_until([&] { return registered(window_relay) && registered(headless_relay); }, 60s)) {
    std::printf("idle: not both hosts registered\nwindow:\n%s\nheadless:\n%s\n", window.output().c_str(),
                headless.output().c_str());
    return;
  }
  std::this_thread::sleep_for(2s);  // start-up work (fonts, first frames, textures) is over
  auto window_cpu = wl::bench::CpuWindow::start(window.pid());
  auto headless_cpu = wl::bench::CpuWindow::start(headless.pid());
  if (!window_cpu || !headless_cpu) {
    std::printf("idle: process gone before the measurement\n");
    return;
  }
  std::this_thread::sleep_for(idle_window);
  auto window_use = window_cpu->read();
  auto headless_use = headless_cpu->read();
  auto window_rss = wl::bench::process_rss_bytes(window.pid());
  auto headless_rss = wl::bench::process_rss_bytes(headless.pid());
  if (!window_use || !headless_use || !window_rss || !headless_rss) {
    std::printf("idle: could not read /proc\n");
    return;
  }
  std::printf("idle over %lld s: window %.2f %% CPU, RSS %.1f MiB; --headless %.2f %% CPU, RSS %.1f MiB\n",
              static_cast<long long>(idle_window.count()), window_use->percent(), megabytes(*window_rss),
              headless_use->percent(), megabytes(*headless_rss));
}

void shot_time(const std::string& display, const fs::path& root) {
  std::vector<double> to_file, to_exit;
  for (int run = 0; run < shot_runs; ++run) {
    fs::path home = root / ("shot" + std::to_string(run));
    fs::create_directories(home);
    fs::path file = home / "bild.jpg";
    auto started = Clock::now();
    wl::test::ChildProcess shot({WENDLOOP_BINARY, "--shot", file.string(), "--view", "devices"},
                                environment(display, "ws://127.0.0.1:9", home));
    bool written = wait_until(
        [&] {
          std::error_code error;
          return fs::file_size(file, error) > 0 && !error;
        },
        120s);
    auto file_at = Clock::now();
    auto code = shot.wait_exit(120s);
    auto exit_at = Clock::now();
    if (!written || code != 0) {
      std::printf("--shot run %d: no picture (exit %d)\n%s\n", run, code.value_or(-1), shot.output().c_str());
      return;
    }
    to_file.push_back(std::chrono::duration<double, std::milli>(file_at - started).count());
    to_exit.push_back(std::chrono::duration<double, std::milli>(exit_at - started).count());
  }
  std::sort(to_file.begin(), to_file.end());
  std::sort(to_exit.begin(), to_exit.end());
  std::printf("--shot over %d runs: exec to file min %.0f ms, median %.0f ms; exec to exit median %.0f ms\n",
              shot_runs, to_file.front(), to_file[to_file.size() / 2], to_exit[to_exit.size() / 2]);
}

}  // namespace

int main() {
  std::string why;
  auto server = wl::test::XServer::start({.width = 1400, .height = 900}, &why);
  if (!server) {
    std::printf("window_bench: no X server: %s\n", why.c_str());
    return 1;
  }
  wl::test::TempDir root;
  idle_cost(server->display(), root.path());
  shot_time(server->display(), root.path());
  return 0;
}
