// service_bench: what the service costs while it supervises an idle agent, beside a plain
// `--headless` host in the same run, and how long a seat0 session change takes until the
// "Agent gestartet" line of the new agent (p50/p99). Runs as root in a login namespace of its own
// (see tests/service/login_stage.h); not a timed test.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "session/process_usage.h"
#include "service/login_stage.h"
#include "support/process/child_process.h"

namespace {
using namespace std::chrono_literals;
using wl::test::LoginSession;

constexpr auto idle_window = 60s;
constexpr int switches = 20;

double cpu_percent(const wl::bench::CpuWindow& window) {
  auto use = window.read();
  return use ? use->percent() : -1;
}

void idle_cpu(wl::test::ServiceStage& stage, pid_t agent) {
  std::string relay = stage.relay->url();
  wl::test::ChildProcess headless({WENDLOOP_BINARY, "--headless"},
                                  {{"TN_RELAY", relay}, {"TN_ALLOW_INSECURE_RELAY", "1"}, {"TN_STUN", "127.0.0.1:9"},
                                   {"TN_LOKAL_PROBE", "keine"}, {"DISPLAY", stage.display()},
                                   {"TN_CONFIG", (stage.folders.root / "headless").string()}});
  std::this_thread::sleep_for(5s);  // both hosts registered and settled
  auto service = wl::bench::CpuWindow::start(stage.service_pid());
  auto agent_window = wl::bench::CpuWindow::start(agent);
  auto headless_window = wl::bench::CpuWindow::start(headless.pid());
  if (!service || !agent_window || !headless_window) {
    std::printf("idle CPU: process gone before the window\n");
    return;
  }
  std::this_thread::sleep_for(idle_window);
  std::printf("idle CPU over %lld s: service %.2f %%, agent %.2f %%, --headless %.2f %%\n",
              static_cast<long long>(idle_window.count()), cpu_percent(*service), cpu_percent(*agent_window),
              cpu_percent(*headless_window));
}

void switch_latency(wl::test::ServiceStage& stage, LoginSession a, LoginSession b) {
  std::vector<long long> latencies;
  for (int i = 0; i < switches; ++i) {
    auto& next = i % 2 == 0 ? b : a;
    std::this_thread::sleep_for(3500ms);  // past the loop's spacing, so only the wake-up is measured
    std::size_t before = stage.launches().size();
    auto at = wl::test::monotonic_ms();
    wl::test::make_active(next);
    if (!wl::test::wait_until([&] { return stage.launches().size() > before; }, 30s)) {
      std::printf("switch %d: no launch\n", i);
      continue;
    }
    latencies.push_back(wl::test::monotonic_ms() - at);
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
  std::printf("session change to \"Agent gestartet\" (%zu changes, seen in service.log): p50 %lld ms, p99 %lld ms\n",
              latencies.size(), at(0.5), at(0.99));
}

}  // namespace

int main() {
  wl::test::ServiceStage stage;
  if (auto problem = stage.prepare(); !problem.empty()) {
    std::printf("service_bench: %s\n", problem.c_str());
    return 1;
  }
  if (stage.install_service() != 0) {
    std::printf("service_bench: --install-service failed\n");
    return 1;
  }
  LoginSession first{"c1", 65534, "nobody", "user", stage.display()};
  LoginSession second{"c2", 65534, "nobody", "user", stage.display()};
  wl::test::publish_session(first);
  wl::test::publish_session(second);
  wl::test::make_active(first);
  auto agent = stage.wait_for_launch(1, 60s);
  if (!agent) {
    std::printf("service_bench: no agent\n");
    return 1;
  }
  idle_cpu(stage, agent->pid);
  switch_latency(stage, first, second);
  return 0;
}
