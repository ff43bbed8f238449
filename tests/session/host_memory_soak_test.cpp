// A headless host that served many sessions holds about the memory it held after the first: sessions whose
// threads allocated picture-sized buffers must not leave them behind in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/soak/host_memory_soak.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kAllowedGrowthKib = 64 * 1024;
constexpr std::uint32_t kScreenWidth = 1920;
constexpr std::uint32_t kScreenHeight = 1080;

// The whole screen in a new colour with a block that wanders, for as long as the object lives.
class ChangingScreen {
 public:
  explicit ChangingScreen(const std::string& display)
      : thread_([this, display] {
          XPainter painter(display);
          for (std::uint32_t k = 0; painter.ok() && !stop_.load(); ++k) {
            painter.fill({0, 0, kScreenWidth, kScreenHeight}, (k * 0x9e3779u) & 0xffffffu);
            painter.fill({static_cast<int>(k * 37 % (kScreenWidth - 200)), static_cast<int>(k * 53 % (kScreenHeight - 120)),
                          200, 120},
                         0xffffff);
            std::this_thread::sleep_for(30ms);  // a pace, not a wait: the screen changes about 30 times a second
          }
        }) {}
  ~ChangingScreen() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The address sanitizer's allocator replaces the one whose memory the soak measures: it keeps freed blocks in
// a quarantine of up to 256 MiB and returns pages to the system only when told to.
std::string sanitizer_allocator_options() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given ? given : "";
#if defined(__SANITIZE_ADDRESS__)
  options += std::string(options.empty() ? "" : ":") + "quarantine_size_mb=0:allocator_release_to_os_interval_ms=100";
#endif
  return options;
}

TEST(HostMemorySoak, TwentySessionsHonestAndTamperedLeaveTheHostsMemoryWhereTheFirstLeftIt) {
  std::string why;
  auto server = XServer::start({.width = kScreenWidth, .height = kScreenHeight}, &why);
  if (!server) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
  ChangingScreen screen(server->display());
  ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");  // the hand-driven viewer of this process
  TempDir root;
  TestRelay relay;
  auto environment = [&](const std::string& folder) {
    std::filesystem::create_directories(root / folder);
    return std::map<std::string, std::string>{
        {"TN_RELAY", relay.url()},          {"TN_ALLOW_INSECURE_RELAY", "1"},
        {"TN_CONFIG", (root / folder).string()}, {"HOME", (root / folder).string()},
        {"TN_STUN", ""},                    {"TN_LOKAL_PROBE", "127.0.0.1:9"},
        {"TN_PASSWORD", "soak-pw"},         {"TN_REGISTRY_DIR", (root / folder / "registry").string()},
        {"ProgramData", (root / folder / "programdata").string()}, {"DISPLAY", server->display()},
        {"ASAN_OPTIONS", sanitizer_allocator_options()}};
  };
  ChildProcess host({WENDLOOP_BINARY, "--headless"}, environment("host"));
  auto id = host.wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 30s);
  ASSERT_TRUE(id) << host.output();

  const SoakHost soak{&host, &relay, (*id)[1], "soak-pw", WENDLOOP_BINARY, environment("viewer")};
  const Result<SoakFigures> figures = run_host_memory_soak(soak, {.sessions = 20});
  ASSERT_TRUE(figures) << figures.error_text();
  EXPECT_LE(figures->growth_kib(), static_cast<std::int64_t>(kAllowedGrowthKib))
      << "RSS nach Sitzung 1: " << figures->rss_after_first_kib << " KiB, nach Sitzung " << figures->sessions << ": "
      << figures->rss_after_last_kib << " KiB";
  RecordProperty("rss_after_first_kib", std::to_string(figures->rss_after_first_kib));
  RecordProperty("rss_after_last_kib", std::to_string(figures->rss_after_last_kib));
}

}  // namespace
}  // namespace wl::test
