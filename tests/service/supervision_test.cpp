// The service under svcman (systemd's stand-in) in a mount namespace whose /run/systemd holds
// logind's seat and session files: which agent runs where, as whom, and when it is replaced.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <fstream>
#include <regex>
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
    greeter = {"c1", 65534, "nobody", "greeter", stage.display()};
    nobody = {"c2", 65534, "nobody", "user", stage.display()};
  }

  void start_service() {
    ASSERT_EQ(stage.install_service(), 0) << stage.service_log();
    // Under load the unit can still be activating when the install returns; READY=1 makes it active.
    ASSERT_TRUE(wl::test::wait_until([&] { return stage.service_state() == "active"; }, long_wait))
        << stage.service_state() << "\n" << stage.service_log();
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

  // The greeter's agent first starts on Default, sees the input on Winlogon and moves there.
  AgentLaunch greeter_agent_on_winlogon() {
    wl::test::publish_session(greeter);
    wl::test::make_active(greeter);
    expect_launch(1, "c1", "Default");
    return expect_launch(2, "c1", "Winlogon");
  }

  // The session's class changes in place; the running agent announces its move and the service
  // starts the next one on the other desktop as the expected user.
  void flip_class_and_expect_move(LoginSession session, const std::string& session_class, std::size_t launch,
                                  const std::string& to, uid_t uid) {
    std::string from = to == "Default" ? "Winlogon" : "Default";
    session.session_class = session_class;
    wl::test::publish_session(session);
    EXPECT_TRUE(stage.wait_for_log("Eingabe liegt auf " + to + " - Agent wechselt dorthin (war " + from + ")", long_wait))
        << stage.service_log();
    auto moved = expect_launch(launch, session.id, to);
    EXPECT_EQ(facts_of(moved.pid).uid, uid);
  }

  // An agent not on the input desktop moves on by itself two seconds after its start and ends;
  // held still for the read, it shows what it was started with however late the test looks.
  static std::optional<wl::test::ProcessFacts> facts_held_still(pid_t pid) {
    ::kill(pid, SIGSTOP);
    auto facts = wl::test::process_facts(pid);
    ::kill(pid, SIGCONT);
    return facts;
  }

  static wl::test::ProcessFacts facts_of(pid_t pid) {
    auto facts = wl::test::process_facts(pid);
    EXPECT_TRUE(facts) << "pid " << pid;
    return facts.value_or(wl::test::ProcessFacts{});
  }

  // Until the loop's three-second spacing since this launch has passed.
  static void outwait_spacing(const AgentLaunch& launch) {
    auto facts = wl::test::process_facts(launch.pid);
    if (!facts) return;
    long ticks = ::sysconf(_SC_CLK_TCK);
    auto started_ms = static_cast<long long>(facts->start_ticks * 1000 / static_cast<unsigned long long>(ticks));
    while (boot_ms() < started_ms + 3300) std::this_thread::sleep_for(50ms);
  }

  static long long boot_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
  auto facts = facts_held_still(launch.pid);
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

  // --status shows the running service and what its agent published.
  wl::test::ChildProcess status({WENDLOOP_BINARY, "--status"});
  ASSERT_EQ(status.wait_exit(long_wait), 0);
  auto lines = status.lines();
  ASSERT_EQ(lines.size(), 5u) << status.output();
  EXPECT_TRUE(lines[0].starts_with("Version:    ")) << lines[0];
  EXPECT_EQ(lines[1], "Config:     " + stage.data_folder().string());
  EXPECT_TRUE(lines[2].starts_with("Autostart:  ")) << lines[2];
  EXPECT_EQ(lines[3], "Dienst:     installiert=true laeuft=true");
  std::string id = stage.relay->online_hosts().begin()->first;
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("Agent:      ID " + id + " Passwort \\S+ \\(vor [0-9]+ s, Desktop \\)")))
      << lines[4];
}

// Seat0 moves from the greeter to nobody's session: sd-login's monitor wakes the loop, so the agent
// is replaced at once rather than at the next two-second cycle, and ends up as that user.
TEST_F(Supervision, ASessionSwitchReplacesTheAgentAtOnceWithTheUsersOwn) {
  start_service();
  auto greeter_agent = greeter_agent_on_winlogon();
  outwait_spacing(greeter_agent);
  wl::test::publish_session(nobody);
  auto switched_at = boot_ms();
  wl::test::make_active(nobody);
  // The switch starts the next agent in the user's session at once. Its desktop is mostly still the sign-in
  // screen's (desktop.txt names it); when the greeter's agent sees the input move first, it is the user's.
  auto replaced = stage.wait_for_launch(3, long_wait);
  ASSERT_TRUE(replaced) << stage.service_log();
  EXPECT_EQ(replaced->session, "c2") << stage.service_log();
  auto replaced_facts = facts_held_still(replaced->pid);
  ASSERT_TRUE(replaced_facts) << stage.service_log();
  long ticks = ::sysconf(_SC_CLK_TCK);
  auto latency = static_cast<long long>(replaced_facts->start_ticks * 1000 / static_cast<unsigned long long>(ticks)) -
                 switched_at;
  std::cerr << "session switch to agent start: " << latency << " ms\n";
  EXPECT_LT(latency, 1000) << "woken by the login monitor, not by the next cycle";
  EXPECT_TRUE(wl::test::process_gone(greeter_agent.pid));

  // Its watcher sees the input on the user's desktop and hands over to an agent as that user.
  AgentLaunch own;
  ASSERT_TRUE(wl::test::wait_until(
      [&] {
        auto all = stage.launches();
        for (const auto& launch : all) {
          if (launch.session == "c2" && launch.desktop == "Default") own = launch;
        }
        return own.pid != 0;
      },
      long_wait))
      << stage.service_log();
  auto facts = facts_of(own.pid);
  EXPECT_EQ(facts.uid, 65534u);
  EXPECT_EQ(facts.environment["HOME"], "/nonexistent");  // a user without a home still gets an agent
  EXPECT_EQ(facts.cwd, "/");
  EXPECT_EQ(facts.environment["USER"], "nobody");
  auto cookie_copy = facts.environment["XAUTHORITY"];
  EXPECT_NE(cookie_copy, stage.authority_file().string()) << "a user gets a private copy";
  struct stat info {};
  ASSERT_EQ(::stat(cookie_copy.c_str(), &info), 0) << cookie_copy;
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(wl::read_file(cookie_copy), wl::read_file(stage.authority_file()));
}

// An agent that dies at once is started again, never sooner than three seconds after the last start.
TEST_F(Supervision, AnAgentDyingAtOnceIsRestartedAtLeastThreeSecondsApart) {
  start_service();
  wl::test::publish_session(greeter);
  wl::test::make_active(greeter);
  std::vector<unsigned long long> starts;
  for (std::size_t count = 1; count <= 4; ++count) {
    auto launch = stage.wait_for_launch(count, long_wait);
    ASSERT_TRUE(launch) << stage.service_log();
    auto facts = facts_held_still(launch->pid);
    ASSERT_TRUE(facts) << "pid " << launch->pid;
    starts.push_back(facts->start_ticks);
    ::kill(launch->pid, SIGKILL);
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    auto gap_ms = (starts[i] - starts[i - 1]) * 1000 / static_cast<unsigned long long>(ticks);
    EXPECT_GE(gap_ms, 2900u) << "launch " << i;
  }
  EXPECT_EQ(stage.service_state(), "active");
  EXPECT_FALSE(stage.event_time("exit pid")) << "the service itself never ended";
}

// The session's class flips from greeter to user: the agent on Winlogon announces the move, ends
// with exit code 7, and the service starts the user's agent on Default.
TEST_F(Supervision, AClassFlipMovesTheAgentToTheUsersDesktop) {
  start_service();
  auto on_winlogon = greeter_agent_on_winlogon();
  outwait_spacing(on_winlogon);
  flip_class_and_expect_move(greeter, "user", 3, "Default", 65534);
  EXPECT_EQ(wl::read_file(stage.data_folder() / "desktop.txt"), "Default");
}

// The watcher's exit code, seen by the agent's parent.
TEST_F(Supervision, TheWatcherEndsTheAgentWithSevenOnADesktopMove) {
  struct Row {
    std::string session_class;
    std::string own;
    std::string moved_to;
  };
  for (const Row& row : std::vector<Row>{{"user", "Winlogon", "Default"}, {"greeter", "Default", "Winlogon"}}) {
    SCOPED_TRACE(row.session_class);
    LoginSession session = greeter;
    session.session_class = row.session_class;
    wl::test::publish_session(session);
    wl::test::make_active(session);
    auto folder = stage.folders.root / ("agent-" + row.session_class);
    fs::create_directories(folder);
    std::string relay_url = stage.relay->url();
    wl::test::ChildProcess agent({WENDLOOP_BINARY, "--tray", "--agent"},
                                 {{"TN_AGENT_DESKTOP", row.own}, {"DISPLAY", stage.display()},
                                  {"TN_CONFIG", folder.string()}, {"TN_RELAY", relay_url},
                                  {"TN_ALLOW_INSECURE_RELAY", "1"}, {"TN_STUN", "127.0.0.1:9"},
                                  {"TN_LOKAL_PROBE", "keine"}, {"TN_SOFTWARE_GPU", "1"}});
    EXPECT_EQ(agent.wait_exit(long_wait), 7) << agent.output();
    EXPECT_EQ(wl::read_file(folder / "desktop.txt"), row.moved_to);
    auto log = wl::read_file(folder / "service.log").value_or("");
    EXPECT_NE(log.find("Eingabe liegt auf " + row.moved_to + " - Agent wechselt dorthin (war " + row.own + ")"),
              std::string::npos)
        << log;
  }
}

// Stop: STOPPING=1 at once, the agent ended by the service itself, "Dienst beendet", exit 0.
TEST_F(Supervision, StopEndsTheAgentFirstAndTheServiceCleanly) {
  start_service();
  wl::test::publish_session(greeter);
  wl::test::make_active(greeter);
  auto launch = stage.wait_for_launch(1, long_wait);
  ASSERT_TRUE(launch) << stage.service_log();
  pid_t service = stage.service_pid();
  wl::test::ChildProcess stop({SVCMAN_BINARY, "stop", "wendloop.service"});
  long long gone_at = 0;
  ASSERT_TRUE(wl::test::wait_until(
      [&] {
        if (!wl::test::process_gone(launch->pid)) return false;
        gone_at = wl::test::monotonic_ms();
        return true;
      },
      long_wait));
  EXPECT_EQ(stop.wait_exit(long_wait), 0);
  auto asked = stage.event_time("state deactivating");
  auto stopping = stage.event_time("notify pid " + std::to_string(service) + " STOPPING=1");
  ASSERT_TRUE(asked && stopping);
  std::cerr << "stop to STOPPING=1: " << *stopping - *asked << " ms, to agent gone: " << gone_at - *asked << " ms\n";
  EXPECT_LT(gone_at - *asked, 1000);
  EXPECT_TRUE(stage.event_time("exit pid " + std::to_string(service) + " code 0"));
  EXPECT_FALSE(stage.event_time("kill remaining")) << "the service ended its agent, not the manager";
  EXPECT_EQ(stage.service_state(), "inactive");
  EXPECT_TRUE(stage.service_log().ends_with(" Dienst beendet\n")) << stage.service_log();
}

// A service killed with SIGKILL is restarted after RestartSec=5 and starts a new agent.
TEST_F(Supervision, AKilledServiceIsRestartedAfterFiveSeconds) {
  start_service();
  wl::test::publish_session(greeter);
  wl::test::make_active(greeter);
  auto first = stage.wait_for_launch(1, long_wait);
  ASSERT_TRUE(first) << stage.service_log();
  pid_t service = stage.service_pid();
  ::kill(service, SIGKILL);
  ASSERT_TRUE(wl::test::wait_until([&] { return stage.event_time("READY=1", 2).has_value(); }, long_wait));
  auto killed = stage.event_time("exit pid " + std::to_string(service) + " signal 9");
  auto restarted = stage.event_time("start pid", 2);
  ASSERT_TRUE(killed && restarted);
  EXPECT_GE(*restarted - *killed, 5000);
  EXPECT_TRUE(wl::test::process_gone(first->pid));
  std::size_t before = stage.launches().size();
  EXPECT_TRUE(stage.wait_for_launch(before + 1, long_wait)) << stage.service_log();
}

// Uninstalling waits for the unit to settle; a service that ignores SIGTERM stays "deactivating"
// and is killed after the six seconds of waiting.
TEST_F(Supervision, UninstallKillsAServiceThatIgnoresSigterm) {
  start_service();
  ASSERT_EQ(stage.systemctl({"stop", "wendloop.service"}), 0);
  auto stubborn = stage.folders.root / "stubborn.sh";
  std::ofstream(stubborn) << "#!/bin/sh\ntrap '' TERM\nsystemd-notify --ready\nwhile :; do sleep 1; done\n";
  fs::permissions(stubborn, fs::perms::all);
  auto unit = stage.folders.root / "sys/etc/systemd/system/wendloop.service";
  auto text = wl::read_file(unit).value_or("");
  auto exec = text.find("ExecStart=");
  ASSERT_NE(exec, std::string::npos);
  text.replace(exec, text.find('\n', exec) - exec, "ExecStart=" + stubborn.string());
  std::ofstream(unit, std::ios::trunc) << text;
  ASSERT_EQ(stage.systemctl({"start", "wendloop.service"}), 0)
      << wl::read_file(stage.svcman_dir / "events").value_or("") << wl::read_file(stage.svcman_dir / "journal").value_or("")
      << "calls:\n" << wl::read_file(stage.svcman_dir / "calls").value_or("")
      << "state: " << wl::read_file(stage.svcman_dir / "state").value_or("(keine)");
  pid_t service = stage.service_pid();

  auto started = std::chrono::steady_clock::now();
  wl::test::ChildProcess uninstall({WENDLOOP_BINARY, "--uninstall-service"});
  EXPECT_EQ(uninstall.wait_exit(120s), 0) << uninstall.output();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(wl::trimmed(uninstall.output()), "Dienst gestoppt und entfernt.");
  EXPECT_GE(took, 5s);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_TRUE(wl::test::wait_until([&] { return stage.service_state() == "inactive" || stage.service_state() == "failed"; },
                                   long_wait))
      << stage.service_state();
  EXPECT_TRUE(stage.event_time("exit pid " + std::to_string(service) + " signal 9"));
  EXPECT_TRUE(fs::exists(stage.folders.root / "xdgconfig/autostart/Wendloop.desktop")) << "autostart is back";
}

// What desktop.txt says picks the desktop and the token of the next launch: a valid name as it
// stands (winlogon in any case means the sign-in token, root), anything else "Default".
TEST_F(Supervision, DesktopFileChoosesTheNextLaunchsDesktopAndUser) {
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string desktop;
    uid_t uid;
  };
  auto content = [](std::string text) {
    return [text](const fs::path& file) {
      fs::remove(file);
      std::ofstream(file, std::ios::binary) << text;
    };
  };
  std::vector<Row> rows{
      {"Winlogon and a line break", content("Winlogon\n"), "Winlogon", 0},
      {"Default and a blank", content("Default "), "Default", 65534},
      {"mixed case winlogon", content("wINLOGON"), "wINLOGON", 0},
      {"a semicolon", content("Win;logon"), "Default", 65534},
      {"empty", content(""), "Default", 65534},
      {"a NUL inside", content(std::string("Win\0logon", 9)), "Default", 65534},
      {"1 MB of letters", content(std::string(1 << 20, 'A')), "Default", 65534},
      {"missing", [](const fs::path& file) { fs::remove(file); }, "Default", 65534},
      {"a link to a file naming Winlogon",
       [&](const fs::path& file) {
         auto target = stage.folders.root / "elsewhere.txt";
         std::ofstream(target) << "Winlogon";
         fs::remove(file);
         fs::create_symlink(target, file);
       },
       "Default", 65534},
  };
  start_service();
  wl::test::publish_session(nobody);
  wl::test::make_active(nobody);
  auto current = expect_launch(1, "c2", "Default");
  auto file = stage.data_folder() / "desktop.txt";
  std::size_t count = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.plant(file);
    ::kill(current.pid, SIGKILL);
    current = expect_launch(++count, "c2", row.desktop);
    // On Winlogon in a signed-in session the agent moves on by itself: it stays held until the next
    // row's kill, so it cannot write desktop.txt over the next row's content either.
    ASSERT_EQ(::kill(current.pid, SIGSTOP), 0);
    auto facts = wl::test::process_facts(current.pid);
    ASSERT_TRUE(facts) << stage.service_log();
    EXPECT_EQ(facts->uid, row.uid) << stage.service_log();
    EXPECT_EQ(facts->environment["TN_AGENT_DESKTOP"], row.desktop) << stage.service_log();
  }
}

// Broken login data, a display without a usable X server and an unknown user: logged, retried
// under the spacing, no agent with wrong rights, and the service goes on to serve a good session.
TEST_F(Supervision, BrokenSessionsAreLoggedOrSkippedAndTheServiceGoesOn) {
  std::string why;
  auto open_server = wl::test::XServer::start({.width = 320, .height = 240}, &why);
  ASSERT_TRUE(open_server) << why;
  start_service();
  ASSERT_TRUE(stage.wait_for_log("Dienst startet", long_wait));

  // Seat and session files lacking what sd-login needs: no launch at all.
  wl::test::write_login_file("/run/systemd/seats/seat0", "IS_SEAT0=1\nACTIVE=c5\n");  // no ACTIVE_UID
  wl::test::publish_session({"c5", 65534, "nobody", "user", stage.display()});
  std::this_thread::sleep_for(3s);
  wl::test::make_active({"c6", 65534, "nobody", "user", ""});
  wl::test::write_login_file("/run/systemd/sessions/c6", "UID=65534\nCLASS=user\n");  // no DISPLAY
  std::this_thread::sleep_for(3s);
  wl::test::make_active({"c7", 65534, "nobody", "user", stage.display()});  // no session file at all
  wl::test::write_login_file("/run/systemd/sessions/c8", std::string("\0\0garbage", 9));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(stage.launches().empty()) << stage.service_log();

  struct Row {
    LoginSession session;
    std::string logged;
  };
  std::vector<Row> rows{
      {{"c9", 65534, "nobody", "user", open_server->display()},
       "Agent-Start fehlgeschlagen: X-Server fuer " + open_server->display() + " ohne -auth"},
      {{"c10", 65534, "nobody", "user", ":64999"}, "Agent-Start fehlgeschlagen: kein X-Server fuer :64999 gefunden"},
      {{"c11", 4242424, "ghost", "user", stage.display()}, "Agent-Start fehlgeschlagen: Benutzer 4242424 unbekannt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.session.id);
    wl::test::publish_session(row.session);
    wl::test::make_active(row.session);
    auto log_count = [&] {
      std::size_t found = 0;
      auto log = stage.service_log();
      for (auto at = log.find(row.logged); at != std::string::npos; at = log.find(row.logged, at + 1)) ++found;
      return found;
    };
    EXPECT_TRUE(wl::test::wait_until([&] { return log_count() >= 2; }, long_wait)) << stage.service_log();
  }
  EXPECT_TRUE(stage.launches().empty()) << stage.service_log();
  EXPECT_EQ(stage.service_state(), "active");

  wl::test::publish_session(nobody);
  wl::test::make_active(nobody);
  expect_launch(1, "c2", "Default");
}

// The user's agent sees the lock screen take the input; its line reaches the log the service
// created (the shared folder lets every local user append), and root's agent takes over.
TEST_F(Supervision, AUsersAgentFollowsTheLockScreenAndLogsTheMove) {
  start_service();
  wl::test::publish_session(nobody);
  wl::test::make_active(nobody);
  auto own = expect_launch(1, "c2", "Default");
  EXPECT_EQ(facts_of(own.pid).uid, 65534u);
  outwait_spacing(own);
  flip_class_and_expect_move(nobody, "lock-screen", 2, "Winlogon", 0);
}

}  // namespace
