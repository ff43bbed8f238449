// The start page and the five dialog contents in headless frames beside an empty frame, and the idle
// CPU of the real home window on the start page under Xvfb beside an idle headless host.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/dialog_contents.h"
#include "app/page_probe.h"
#include "app/start_page.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// Draws one kind of content per frame and times just the frame: a PageBench is built before the
// loop, and each iteration hands a drawing lambda to the probe. The empty lambda gives the base
// cost to hold the other frame times against. The idle window benchmark uses no PageBench; it
// starts two child processes on a shared relay, reads their CPU time from /proc before and after a
// wait, and reports through counters instead of the iteration time.
struct PageBench : test::AppFixtureBase {
  PageBench() {
    app = make_app();
    // All three font slots share the first font in the ImGui atlas, so a current context with at
    // least one font must exist by now.
    fonts.ui = fonts.ui_bold = fonts.head = ImGui::GetIO().Fonts->Fonts[0];
  }
  std::unique_ptr<App> app;
  gui::Fonts fonts;
  test::PageProbe probe;
};

void BM_EmptyFrame(benchmark::State& state) {
  PageBench bench;
  for (auto _ : state) bench.probe.frame([] {});
}

void BM_StartPage200Entries(benchmark::State& state) {
  PageBench bench;
  // The IDs run from 300000000 to 300000199, so no two entries share a key. Filling the book stays
  // outside the timed loop.
  for (int i = 0; i < 200; ++i) {
    std::string id = std::to_string(300000000 + i);
    bench.app->book.entry(id).name = "Gerät " + std::to_string(i);
  }
  bench.shared->own_id.set("497628420");
  for (auto _ : state) bench.probe.frame([&] { start_page(*bench.app, bench.fonts); });
}

void BM_DialogRequest(benchmark::State& state) {
  PageBench bench;
  AccessRequest request{"Laptop von Jana", "4711", std::chrono::steady_clock::now()};
  for (auto _ : state) bench.probe.frame([&] { incoming_request_content(request, *bench.shared, 42); });
}

void BM_DialogPasswordPrompt(benchmark::State& state) {
  PageBench bench;
  std::string password;
  for (auto _ : state) bench.probe.frame([&] { (void)password_prompt_content(password); });
}

void BM_DialogSetup(benchmark::State& state) {
  PageBench bench;
  SetupClaim claim;
  claim.name = "Küche";
  for (auto _ : state) bench.probe.frame([&] { (void)setup_dialog_content(claim); });
}

void BM_DialogUninstall(benchmark::State& state) {
  PageBench bench;
  for (auto _ : state) bench.probe.frame([] { (void)uninstall_content(); });
}

void BM_DialogUpdateNotice(benchmark::State& state) {
  PageBench bench;
  for (auto _ : state) bench.probe.frame([] { update_notice_content(); });
}

// User plus system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself hold spaces or brackets, so splitting
  // starts after the last ')'. The 2 skips that bracket and the space behind it.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // Counting starts at 3 because the process ID and the name are already cut off; fields 14 and 15
  // are user and system time in clock ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  // With 100 ticks per second, 200 user and 50 system ticks give 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The home window on the start page, idle for 60 s, beside an idle headless host at the same relay.
void BM_IdleHomeWindowCpu(benchmark::State& state) {
  std::string why;
  auto server = test::XServer::start({.width = 1400, .height = 900}, &why);
  if (!server) {
    state.SkipWithError(why.c_str());
    return;
  }
  test::TestRelay relay;
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder_template[] = "/tmp/wl-idle-XXXXXX";
  std::string root = ::mkdtemp(folder_template);
  // Both processes get the same display and relay, but their own config, home and registry folders
  // below root, so they share no files there.
  auto env = [&](const std::string& who) {
    return std::map<std::string, std::string>{
        {"DISPLAY", server->display()},   {"TN_RELAY", relay.url()},  {"TN_ALLOW_INSECURE_RELAY", "1"},
        {"TN_CONFIG", root + "/" + who},  {"HOME", root + "/" + who}, {"TN_STUN", ""},
        {"TN_NOP2P", "1"},                {"TN_LOKAL_PROBE", "127.0.0.1:9"}, {"TN_PROBE_ZIELE", "127.0.0.1:9"},
        {"TN_REGISTRY_DIR", root + "/" + who + "/registry"}, {"ProgramData", root + "/" + who + "/programdata"}};
  };
  test::ChildProcess host({WENDLOOP_BINARY, "--headless"}, env("host"));
  test::ChildProcess window({WENDLOOP_BINARY}, env("window"));
  for (auto _ : state) {
    std::this_thread::sleep_for(5s);  // settle: fonts, registration
    double window_before = cpu_seconds(window.pid()), host_before = cpu_seconds(host.pid());
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    // The wall time is measured because sleep_for may last longer than asked.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 0.6 CPU seconds over 60 seconds of wall time give 1 percent. Several busy threads can push
    // the value above 100.
    state.counters["window_cpu_percent"] = 100.0 * (cpu_seconds(window.pid()) - window_before) / wall;
    state.counters["host_cpu_percent"] = 100.0 * (cpu_seconds(host.pid()) - host_before) / wall;
  }
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

BENCHMARK(BM_EmptyFrame);
BENCHMARK(BM_StartPage200Entries);
BENCHMARK(BM_DialogRequest);
BENCHMARK(BM_DialogPasswordPrompt);
BENCHMARK(BM_DialogSetup);
BENCHMARK(BM_DialogUninstall);
BENCHMARK(BM_DialogUpdateNotice);
// One fixed iteration, since each takes over a minute and the counters are overwritten, not
// summed.
BENCHMARK(BM_IdleHomeWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace wl
