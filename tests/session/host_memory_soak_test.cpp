// A headless host that served many sessions holds about the memory it held after the first: sessions whose
// threads allocated picture-sized buffers must not leave them behind in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "support/process/child_process.h"
#include "support/process/process_memory.h"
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

// A real headless host on a 1920x1080 screen that changes all the time, registered at a loopback relay.
class HostMemorySoak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::start({.width = kScreenWidth, .height = kScreenHeight}, &why);
    if (!server_) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
    screen_ = std::make_unique<ChangingScreen>(server_->display());
    env_.set("TN_ALLOW_INSECURE_RELAY", "1");  // the hand-driven viewer of this process
    host_ = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"},
                                           environment("host"));
    auto id = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 30s);
    ASSERT_TRUE(id) << host_->output();
    id_ = (*id)[1];
  }

  std::map<std::string, std::string> environment(const std::string& folder) {
    std::filesystem::create_directories(root_ / folder);
    return {{"TN_RELAY", relay_.url()},          {"TN_ALLOW_INSECURE_RELAY", "1"},
            {"TN_CONFIG", (root_ / folder).string()}, {"HOME", (root_ / folder).string()},
            {"TN_STUN", ""},                     {"TN_LOKAL_PROBE", "127.0.0.1:9"},
            {"TN_PASSWORD", kPassword},          {"TN_REGISTRY_DIR", (root_ / folder / "registry").string()},
            {"ProgramData", (root_ / folder / "programdata").string()}, {"DISPLAY", server_->display()},
            {"ASAN_OPTIONS", sanitizer_allocator_options()}};
  }

  static constexpr const char* kPassword = "soak-pw";
  std::unique_ptr<XServer> server_;
  std::unique_ptr<ChangingScreen> screen_;
  ScopedEnv env_;
  TempDir root_;
  TestRelay relay_;
  std::unique_ptr<ChildProcess> host_;
  std::string id_;
};

TEST_F(HostMemorySoak, TwentySessionsHonestAndTamperedLeaveTheHostsMemoryWhereTheFirstLeftIt) {
  const SoakHost soak{host_.get(), &relay_, id_, kPassword, WENDLOOP_BINARY, environment("viewer")};
  const Result<SoakFigures> figures = run_host_memory_soak(soak, {.sessions = 20});
  ASSERT_TRUE(figures) << figures.error_text();
  EXPECT_LE(figures->growth_kib(), static_cast<std::int64_t>(kAllowedGrowthKib))
      << "RSS nach Sitzung 1: " << figures->rss_after_first_kib << " KiB, nach Sitzung " << figures->sessions << ": "
      << figures->rss_after_last_kib << " KiB";
  RecordProperty("rss_after_first_kib", std::to_string(figures->rss_after_first_kib));
  RecordProperty("rss_after_last_kib", std::to_string(figures->rss_after_last_kib));
}

// The whole capture-and-encode pipeline of a 1080p session (encoder, capture and picture buffers, the send
// path, the library code it pages in) fits in this above the idle host. The idle host's own libraries are
// not the session's: they grow with every window and meeting module linked into the one program file.
constexpr std::uint64_t kSessionGrowthKib = 80 * 1024;
constexpr std::uint32_t kSessionPictures = 300;

TEST_F(HostMemorySoak, A1080pSessionAddsLessThan80MiBToTheIdleHost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ein Sanitizer-Build haelt freigegebenen Speicher zurueck und misst hier nichts";
#endif
  const std::optional<std::uint64_t> idle = resident_kib(host_->pid());
  ASSERT_TRUE(idle) << "VmRSS des Hosts nicht lesbar";
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", id_, kPassword, std::to_string(kSessionPictures)},
                      environment("viewer"));
  std::uint64_t peak = 0;
  std::optional<int> code;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (!(code = viewer.wait_exit(20ms)) && std::chrono::steady_clock::now() < deadline) {
    if (auto kib = resident_kib(host_->pid())) peak = std::max(peak, *kib);
  }
  ASSERT_EQ(code, 0) << viewer.output();
  ASSERT_GT(peak, *idle) << "VmRSS des Hosts nicht lesbar";
  EXPECT_LT(peak - *idle, kSessionGrowthKib)
      << "Host-RSS vor der Sitzung: " << *idle << " KiB, waehrend der Sitzung hoechstens: " << peak << " KiB";
  RecordProperty("host_rss_idle_kib", std::to_string(*idle));
  RecordProperty("host_rss_peak_kib", std::to_string(peak));
}

}  // namespace
}  // namespace wl::test
