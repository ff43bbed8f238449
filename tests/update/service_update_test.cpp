// The service's update runner end to end: the program runs as a service under svcman, finds the newer
// release at its start, swaps its own file, ends the other processes of that file, ends with the
// restart code, and svcman starts the new program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/text.h"
#include "platform/system/service_manager.h"
#include "support/process/child_process.h"
#include "update/update_fixture.h"

namespace wl::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::file_bytes;

// Polls every 50 ms. The condition is tested before the deadline, so one that already holds
// succeeds whatever the limit, and false means it was still unmet after the time ran out.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class ServiceUpdate : public test::UpdateFixture {
 protected:
  // The base SetUp comes first because the settings below need its server. Without root the test
  // is skipped here, before any service files are written.
  void SetUp() override {
    UpdateFixture::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    strip_copy(program);
    // The same program under another path, so that the test can tell ending by file from ending by
    // program name.
    strip_copy(elsewhere / "wendloop");
    env.set("SVCMAN_DIR", svcman.string());
    env.set("TN_SYSTEMCTL", SVCMAN_BINARY);
    env.set("TN_SYSTEM_ROOT", (temp / "sys").string());
    fs::create_directories(svcman);
    fs::create_directories(temp / "sys/etc/systemd/system");
    // The unit file lies under the folder given as TN_SYSTEM_ROOT, so the machine's own systemd
    // units stay untouched.
    test::write_bytes(temp / "sys/etc/systemd/system/wendloop.service", platform::service_unit_text(program.string()));
    // One NAME=value per line. The relay, STUN and probe targets all point at the local machine,
    // so the service does not depend on outside hosts.
    std::string settings = "TN_UPDATE_URL=" + server.url(test::UpdateServer::record_path) +
                           "\nTN_UPDATE_CA=" + server.ca_file().string() + "\nTN_CONFIG=" + (temp / "config").string() +
                           "\nProgramData=" + (temp / "programdata").string() + "\nTN_RELAY=wss://127.0.0.1:9/tn/ws\n" +
                           "TN_STUN=127.0.0.1:9\nTN_LOKAL_PROBE=keine\nTN_PROBE_ZIELE=127.0.0.1:9\n";
    // Sanitizer options are handed on only where the test itself was started with them.
    for (auto name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) settings += std::string(name) + "=" + value + "\n";
    }
    test::write_bytes(svcman / "environment", settings);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, and then there is no service to stop.
    if (::geteuid() != 0) return;
    // The service is stopped through its manager first; killing the manager comes after that.
    ChildProcess stop({SVCMAN_BINARY, "stop", "wendloop.service"});
    (void)stop.wait_exit(60s);
    auto manager = file_bytes(svcman / "manager.pid");
    // An empty pid text means there is nothing to kill, and std::stoi would throw on it.
    if (!manager.empty()) ::kill(std::stoi(manager), SIGKILL);
  }
  void strip_copy(const fs::path& to) {
    ASSERT_EQ(std::system(("objcopy --strip-debug '" + std::string(WENDLOOP_BINARY) + "' '" + to.string() + "'").c_str()), 0);
  }
  std::string service_log() const { return file_bytes(temp / "config" / "service.log"); }

  // Members are initialised in the order they are declared, so folder has to stay ahead of
  // program.
  fs::path folder = temp / "prog";
  fs::path program = folder / "wendloop";
  fs::path elsewhere = temp / "elsewhere";
  fs::path svcman = temp / "svcman";
};

TEST_F(ServiceUpdate, SwapsEndsOurProcessesAndComesBackAsTheNewProgram) {
  offer_next();
  std::map<std::string, std::string> host_env{{"TN_RELAY", "wss://127.0.0.1:9/tn/ws"},
                                              {"TN_CONFIG", (temp / "hostcfg").string()},
                                              {"TN_STUN", "127.0.0.1:9"}, {"TN_LOKAL_PROBE", "keine"},
                                              {"TN_PROBE_ZIELE", "127.0.0.1:9"}};
  // Runs from the very file that will be swapped, so the update has to end it; the bystander runs
  // from the copy elsewhere.
  ChildProcess ours({program.string(), "--headless"}, host_env);
  ChildProcess bystander({(elsewhere / "wendloop").string(), "--headless"}, host_env);
  // A window that wrote its heartbeat a moment ago.
  test::write_bytes(machine() / "gui-laeuft.flag", std::to_string(std::time(nullptr)));
  std::this_thread::sleep_for(500ms);  // both have exec'd

  ChildProcess start({SVCMAN_BINARY, "start", "wendloop.service"});
  ASSERT_EQ(start.wait_exit(120s), 0) << start.output();

  // The inner find gives the position of the install line, and the outer one looks for a service
  // start from there on, so a start logged before the update does not count. While the install
  // line is still absent the inner result is npos, the outer search finds nothing either, and the
  // wait goes on.
  ASSERT_TRUE(wait_until([&] { return service_log().find("Dienst startet", service_log().find("Update eingespielt")) != std::string::npos; }, 120s))
      << service_log() << file_bytes(svcman / "events");
  std::string log = service_log();
  auto at = [&](const char* line) { return log.find(line); };
  EXPECT_LT(at("Update 0.30.0 gefunden"), at("Update eingespielt - alle Teile starten neu"));
  EXPECT_LT(at("Update eingespielt - alle Teile starten neu"), at("Oberflaeche war offen - wird neu geoeffnet"));
  // 75 is the exit code with which the service asks to be started again.
  EXPECT_NE(file_bytes(svcman / "events").find("code 75"), std::string::npos) << file_bytes(svcman / "events");
  EXPECT_TRUE(fs::exists(machine() / "gui-neustart.flag"));

  // The new service runs the new file and has removed the marker and the set-aside file.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(machine() / "updating.flag") && !fs::exists(folder / "wendloop.old"); }, 60s));
  ChildProcess version({program.string(), "--version"}, host_env);
  ASSERT_EQ(version.wait_exit(60s), 0);
  EXPECT_EQ(trimmed(version.output()), "Wendloop 0.30.0");

  // Our file's other process was ended with SIGTERM; the same program elsewhere runs on.
  EXPECT_EQ(ours.wait_exit(30s), 128 + SIGTERM);
  // An empty result means the process had not exited within the second.
  EXPECT_FALSE(bystander.wait_exit(1s).has_value());
}

}  // namespace
}  // namespace wl::update
