// window_bench: what the home window costs, on a private X server: at rest (the program registered at a
// loopback test relay) beside a bare GLFW + Dear ImGui loop drawing at its rest repaint and beside a plain
// `--headless` host, its frame back to back beside the bare loop's empty frame, and how long `--shot` takes
// from exec to the written picture. Printed as a table (session/bench_table.h). Not a timed test; run it
// from <build>/bench. `window_bench --bare-loop` is the bare loop's own process.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/creators.h"
#include "bare_loop.h"
#include "base/env.h"
#include "session/bench_table.h"
#include "session/process_usage.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gathers three measurements into one list of table rows: the window's CPU and memory at rest, its
// frame time, and the time a picture takes. The resting and picture figures come from child
// processes, whereas the frame time is taken in this process, which draws the window itself.
// main() makes the private X server this process's display before anything is measured, because
// the frame measurement reads DISPLAY back from the environment. A measurement that fails adds
// failed rows in place of figures, and the following ones still run.
constexpr auto idle_window = 5s;
constexpr int shot_runs = 5;
constexpr int timed_frames = 300;
// The home window asks for a frame at least this often; the bare loop draws one this often.
constexpr auto rest_repaint = 250ms;

using wl::bench::BenchRow;
using wl::bench::fixed;
using Rows = std::vector<BenchRow>;

// Settings, registry and home directory all lie below the given directory, so processes with
// different directories share no files through them.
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

// Tests the condition before the clock, so one that is already true returns at once and one that
// turns true during the last pause still counts. The 20 ms pause also limits how finely a caller
// can time an event with it.
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds bound) {
  auto until = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string mib(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB"; }

// A reference of zero, such as a loop with no measurable CPU use, gives a dash in place of a
// division by zero.
std::string ratio(double ours, double reference) { return reference > 0 ? fixed(ours / reference, 2) : "-"; }

const char* const idle_cpu_row = "home window at rest, CPU (100 % = one core) vs a bare GLFW + Dear ImGui loop, a frame every 250 ms";
const char* const idle_rss_row = "home window at rest, RSS vs the bare GLFW + Dear ImGui loop";

// Runs window, headless host and bare loop side by side, waits until both hosts are registered,
// lets them settle for 2 s and then measures all three over the same 5 s. A failure on the way
// replaces both rows.
void idle_cost(const std::string& display, const fs::path& root, Rows& rows) {
  auto failed = [&](const std::string& why) {
    for (const char* name : {idle_cpu_row, idle_rss_row}) rows.push_back(wl::bench::failed_row(name, wl::fail(why)));
  };
  // One relay each: both hosts of this machine share its identity, so at one relay they would replace
  // each other.
  wl::test::TestRelay window_relay, headless_relay;
  wl::test::ChildProcess window({WENDLOOP_BINARY}, environment(display, window_relay.url(), root / "window"));
  wl::test::ChildProcess headless({WENDLOOP_BINARY, "--headless"},
                                  environment(display, headless_relay.url(), root / "headless"));
  // Starts this very binary again, which main() turns into the bare loop; a process of its own
  // keeps the loop's CPU and memory apart from the benchmark's.
  wl::test::ChildProcess bare({fs::read_symlink("/proc/self/exe").string(), "--bare-loop"}, {{"DISPLAY", display}});
  // With one host per relay, a non-empty list is enough to tell that it has registered.
  auto registered = [](const wl::test::TestRelay& relay) { return !relay.online_hosts().empty(); };
  if (!wait_until([&] { return registered(window_relay) && registered(headless_relay); }, 60s)) {
    std::printf("idle: not both hosts registered\nwindow:\n%s\nheadless:\n%s\n", window.output().c_str(),
                headless.output().c_str());
    return failed("nicht beide Hosts angemeldet");
  }
  std::this_thread::sleep_for(2s);  // start-up work (fonts, first frames, textures) is over
  auto window_cpu = wl::bench::CpuWindow::start(window.pid());
  auto headless_cpu = wl::bench::CpuWindow::start(headless.pid());
  auto bare_cpu = wl::bench::CpuWindow::start(bare.pid());
  if (!window_cpu || !headless_cpu || !bare_cpu) {
    std::printf("idle: process gone before the measurement\n%s\n", bare.output().c_str());
    return failed("Prozess vor der Messung beendet");
  }
  std::this_thread::sleep_for(idle_window);
  // The three CPU readings are taken before any memory is read, so their windows stay nearly equal
  // in length.
  auto window_use = window_cpu->read();
  auto headless_use = headless_cpu->read();
  auto bare_use = bare_cpu->read();
  auto window_rss = wl::bench::process_rss_bytes(window.pid());
  auto headless_rss = wl::bench::process_rss_bytes(headless.pid());
  auto bare_rss = wl::bench::process_rss_bytes(bare.pid());
  if (!window_use || !headless_use || !bare_use || !window_rss || !headless_rss || !bare_rss) {
    std::printf("idle: could not read /proc\n");
    return failed("/proc nicht lesbar");
  }
  const std::string over = std::to_string(idle_window.count()) + " s, registered at a loopback relay; ";
  rows.push_back(BenchRow{idle_cpu_row, fixed(window_use->percent(), 2) + " %", fixed(bare_use->percent(), 2) + " %",
                          ratio(window_use->percent(), bare_use->percent()),
                          over + "--headless host " + fixed(headless_use->percent(), 2) + " %"});
  rows.push_back(BenchRow{idle_rss_row, mib(*window_rss), mib(*bare_rss),
                          ratio(static_cast<double>(*window_rss), static_cast<double>(*bare_rss)),
                          "--headless host " + mib(*headless_rss)});
}

// The home window's own frame, drawn without waiting, in a root window of the home window's size.
struct TimedHome : wl::gui::App {
  std::unique_ptr<wl::gui::App> home;
  // The first frame has no predecessor and yields no time, so 301 frames give 300 samples.
  int left = timed_frames + 1;
  std::vector<double>* frame_ms = nullptr;  // outlives the window, which ends this app with it
  Clock::time_point previous{};
  // Records the distance from the start of one update to the start of the next, so a sample holds
  // the home view's update and everything the window loop does between updates.
  void update(wl::gui::Frame& frame) override {
    const auto now = Clock::now();
    if (previous != Clock::time_point{}) frame_ms->push_back(std::chrono::duration<double, std::milli>(now - previous).count());
    previous = now;
    home->update(frame);
    // Asks for the next frame at once; otherwise the loop could idle and the pause would count as
    // frame time.
    frame.request_repaint_after(0ms);
    if (--left <= 0) frame.close();
  }
};

std::string p50_p99(const std::vector<double>& ms) {
  return fixed(wl::bench::quantile(ms, 0.5), 2) + " / " + fixed(wl::bench::quantile(ms, 0.99), 2) + " ms";
}

void frame_time(const fs::path& root, Rows& rows) {
  const char* const name = "home window frame 1100x720 back to back (Xvfb, Mesa), p50 / p99 vs a bare GLFW + Dear "
                           "ImGui loop's empty frame";
  // This process draws the window itself, with a configuration of its own and no relay to reach.
  const fs::path home = root / "frame";
  // The home app is created in this process, so its settings go into the process's own environment
  // first. They stay set afterwards.
  for (const auto& [key, value] : environment(wl::env_text("DISPLAY").value_or(""), "ws://127.0.0.1:9", home)) {
    wl::env_set(key.c_str(), value);
  }
  auto shared = std::make_shared<wl::SharedHostState>();
  shared->relay_url = "ws://127.0.0.1:9";
  shared->own_id.set("123 456 789");
  shared->relay_state.store(1);
  const auto create_home = wl::create_home_app(std::nullopt, shared, false, false);
  std::vector<double> frame_ms;
  wl::gui::WindowOptions options;
  options.title = "Wendloop";
  options.width = 1100;
  options.height = 720;
  auto ran = wl::gui::run_native_window(options, wl::gui::Renderer::OpenGl, wl::gui::Acceleration::Preferred,
                                        [&](wl::gui::Frame& root_frame) -> wl::Result<std::unique_ptr<wl::gui::App>> {
                                          auto app = create_home(root_frame);
                                          if (!app) return app.error();
                                          auto wrapper = std::make_unique<TimedHome>();
                                          wrapper->home = std::move(*app);
                                          wrapper->frame_ms = &frame_ms;
                                          return std::unique_ptr<wl::gui::App>(std::move(wrapper));
                                        });
  // Runs after the home window has ended, so the two do not compete for the machine.
  const auto bare = wl::bench::run_bare_loop(timed_frames + 1, 0ms);
  if (!ran || frame_ms.empty() || !bare.ok || bare.frame_ms.empty()) {
    rows.push_back(wl::bench::failed_row(name, ran ? wl::fail("kein Fenster") : ran.error()));
    return;
  }
  rows.push_back(BenchRow{name, p50_p99(frame_ms), p50_p99(bare.frame_ms),
                          ratio(wl::bench::quantile(frame_ms, 0.5), wl::bench::quantile(bare.frame_ms, 0.5)),
                          std::to_string(timed_frames) + " frames each, this process"});
}

// Starts the program five times, each with a new home directory, and takes two times per run: when
// the picture file is first seen with content, and when the process has exited. One failed run
// fails the whole row, so the figures never rest on fewer runs.
void shot_time(const std::string& display, const fs::path& root, Rows& rows) {
  const char* const name = "--shot of the devices view, exec to the written picture, min / median";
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
          // On an error file_size returns the largest value, which is above zero, so the error
          // code has to be checked too; until the file exists this yields false.
          return fs::file_size(file, error) > 0 && !error;
        },
        120s);
    auto file_at = Clock::now();
    auto code = shot.wait_exit(120s);
    auto exit_at = Clock::now();
    // An exit wait that ran out leaves code empty, and an empty optional differs from 0, so a hang
    // counts as a failure and prints as -1.
    if (!written || code != 0) {
      std::printf("--shot run %d: no picture (exit %d)\n%s\n", run, code.value_or(-1), shot.output().c_str());
      rows.push_back(wl::bench::failed_row(name, wl::fail("kein Bild, Exit-Code " + std::to_string(code.value_or(-1)))));
      return;
    }
    to_file.push_back(std::chrono::duration<double, std::milli>(file_at - started).count());
    to_exit.push_back(std::chrono::duration<double, std::milli>(exit_at - started).count());
  }
  std::sort(to_file.begin(), to_file.end());
  std::sort(to_exit.begin(), to_exit.end());
  // Both lists are sorted by now, so the front is the minimum and index 5 / 2 = 2, the third of
  // five, is the median.
  rows.push_back(BenchRow{name, fixed(to_file.front(), 0) + " / " + fixed(to_file[to_file.size() / 2], 0) + " ms", "-",
                          "-", std::to_string(shot_runs) + " runs; exec to exit median " +
                                   fixed(to_exit[to_exit.size() / 2], 0) + " ms"});
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the X server is started, as this child draws on the display its parent handed
  // over.
  if (argc == 2 && std::strcmp(argv[1], "--bare-loop") == 0) {  // until killed
    return wl::bench::run_bare_loop(1 << 30, rest_repaint).ok ? 0 : 1;
  }
  std::string why;
  auto server = wl::test::XServer::start({.width = 1400, .height = 900}, &why);
  if (!server) {
    std::printf("window_bench: no X server: %s\n", why.c_str());
    return 1;
  }
  server->use_for_process();
  wl::test::TempDir root;
  Rows rows;
  idle_cost(server->display(), root.path(), rows);
  frame_time(root.path(), rows);
  shot_time(server->display(), root.path(), rows);
  std::printf("\n%s", wl::bench::render_table(rows).c_str());
  // Failed measurements show in the output alone; the exit status stays 0.
  return 0;
}
