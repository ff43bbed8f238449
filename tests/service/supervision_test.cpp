// The service under svcman (systemd's stand-in) in a mount namespace whose /run/systemd holds
// logind's seat and session files: which agent runs where, as whom, and when it is replaced.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "service/login_stage.h"
#include "support/process/child_process.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wl::test::AgentLaunch;
using wl::test::LoginSession;

constexpr auto long_wait = 60s;

class Supervision : public ::testing::Test {
 protected:
  wl::test::ServiceStage stage;
  LoginSession greeter;
  LoginSession nobody;

  void SetUp() override {
    if (auto problem = stage.prepare(); !problem.empty()) GTEST_SKIP() << problem;
    greeter = {"c1", 0, "root", "greeter", stage.display()};
    nobody = {"c2", 65534, "nobody", "user", stage.display()};
  }

  void start_service() {
    ASSERT_EQ(stage.install_service(), 0) << stage.service_log();
    ASSERT_EQ(stage.service_state(), "active");
  }

  // Waits for the count-th launch and checks it ran as the expected user on the expected desktop.
  AgentLaunch expect_launch(std::size_t count, const std::string& session, const std::string& desktop) {
    auto launch = stage.wait_for_launch(count, long_wait);
    EXPECT_TRUE(launch) << stage.service_log();
    if (!launch) return {};
    EXPECT_EQ(launch->session, session) << stage.service_log();
    EXPECT_EQ(launch->desktop, desktop) << stage.service_log();
    return *launch;
  }

  std::string relay_registrations() const {
    std::string all;
    for (const auto& [id, name] : stage.relay->online_hosts()) all += id + " ";
    return all;
  }
};

TEST_F(Supervision, NoSessionNoAgentThenTheGreeterGetsARootAgentWithTheServersCookie) {
  start_service();
  ASSERT_TRUE(stage.wait_for_log("Dienst startet", long_wait));
  // Three cycles of the loop with nobody at the console.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(stage.launches().empty()) << stage.service_log();

  wl::test::publish_session(greeter);
  wl::test::make_active(greeter);
  auto launch = expect_launch(1, "c1", "Default");
  auto facts = wl::test::process_facts(launch.pid);
  ASSERT_TRUE(facts) << stage.service_log();
  EXPECT_EQ(facts->uid, 0u);
  EXPECT_EQ(facts->environment["DISPLAY"], stage.display());
  EXPECT_EQ(facts->environment["XAUTHORITY"], stage.authority_file().string());
  EXPECT_EQ(facts->environment["TN_AGENT_DESKTOP"], "Default");
  EXPECT_EQ(facts->environment["TN_RELAY"], stage.relay->url());
  EXPECT_EQ(facts->environment.count("NOTIFY_SOCKET"), 0u) << "the service's own environment stays behind";
  EXPECT_EQ(facts->environment.count("INVOCATION_ID"), 0u);

  EXPECT_TRUE(wl::test::wait_until([&] { return !stage.relay->online_hosts().empty(); }, long_wait))
      << stage.service_log();
  EXPECT_TRUE(wl::test::wait_until(
      [&] {
        auto state = wl::read_file(stage.data_folder() / "state.json").value_or("");
        return !stage.relay->online_hosts().empty() &&
               state.find("\"id\": \"" + stage.relay->online_hosts().begin()->first + "\"") != std::string::npos;
      },
      long_wait))
      << wl::read_file(stage.data_folder() / "state.json").value_or("(kein state.json)");
}

}  // namespace
