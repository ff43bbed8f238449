// The service commands run by the real program: --install-service, --uninstall-service and
// --status as root against a systemctl stand-in (records its argv, keeps "active" in a file), the
// elevation request as uid 65534, and --service under a notify socket of the test's own.
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream closes at the end of its statement, so the script is complete and no longer
// open for writing when a test executes it; Linux refuses to run a file that is still open for
// writing. Mode 0777 lets uid 65534 run it too.
void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::all);
}

class ServiceCommands : public ::testing::Test {
 protected:
  wl::test::IsolatedFolders folders;
  // Members initialise in declaration order: root needs folders, and calls and active need root,
  // so these lines cannot be reordered.
  fs::path root = folders.root.path();
  fs::path calls = root / "systemctl.calls";
  fs::path active = root / "active";
  void SetUp() override {
    // Processes running as uid 65534 must be able to reach this folder and create files in it, as
    // the elevator script does with its argv file.
    fs::permissions(root, fs::perms::all);
    folders.env.set("TN_SYSTEM_ROOT", (root / "sys").string());
    folders.env.set("XDG_CONFIG_HOME", (root / "xdgconfig").string());
    folders.env.set("TN_RELAY", "ws://127.0.0.1:9/tn/ws");
    // Values inherited from whoever launched the tests would change what the commands see; a test
    // that needs one of these passes it to its own child.
    for (auto name : {"DISPLAY", "SUDO_UID", "PKEXEC_UID", "NOTIFY_SOCKET", "TN_ELEVATOR"}) folders.env.unset(name);
    systemctl_stand_in("");
  }
  // is-active and show answer from the "active" file; start creates it; stop removes it unless told
  // to ignore.
  void systemctl_stand_in(const std::string& on_stop) {
    auto script = root / "systemctl";
    // Each call becomes one line with its arguments joined by blanks, e.g. "start
    // wendloop.service". Verbs without a branch, such as daemon-reload and enable, still exit 0.
    // on_stop is pasted in as shell code, so "true" makes stop succeed while the active file
    // stays.
    write_script(script, "echo \"$*\" >> '" + calls.string() + "'\n" +
                             "case \"$1\" in\n"
                             "  is-active) test -e '" + active.string() + "' ;;\n"
                             "  show) if test -e '" + active.string() + "'; then echo active; else echo inactive; fi ;;\n"
                             "  start) touch '" + active.string() + "' ;;\n"
                             "  stop) " + (on_stop.empty() ? "rm -f '" + active.string() + "'" : on_stop) + " ;;\n"
                             "  kill) rm -f '" + active.string() + "' ;;\n"
                             "esac\n");
    // A second call rewrites the script at the same path but leaves the calls and active files
    // alone, so a service started earlier still counts as active.
    folders.env.set("TN_SYSTEMCTL", script.string());
  }
  // An empty exit code compares unequal to any number, so a check against 0 or 1 fails on it.
  // Trimming the output lets tests compare whole messages without the final line break.
  std::pair<std::optional<int>, std::string> run(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
    wl::test::ChildProcess child(std::move(argv), std::move(env));
    auto code = child.wait_exit(120s);
    return {code, wl::trimmed(child.output())};
  }
  std::vector<std::string> recorded_calls() const {
    auto text = wl::read_file(calls).value_or("");
    auto lines = wl::split(wl::trimmed(text), '\n');
    // A missing or empty calls file would otherwise count as one call with empty text.
    if (lines.size() == 1 && lines[0].empty()) lines.clear();
    return lines;
  }
  fs::path unit() const { return root / "sys/etc/systemd/system/wendloop.service"; }
  void skip_unless_root() {
    if (::geteuid() != 0) GTEST_SKIP() << "installing the service needs root";
  }
};

TEST_F(ServiceCommands, InstallWritesTheUnitSharesTheFolderAndKeepsThePassword) {
  skip_unless_root();
  auto [code, out] = run({WENDLOOP_BINARY, "--install-service"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Dienst installiert und gestartet.");
  EXPECT_EQ(recorded_calls(), (std::vector<std::string>{"daemon-reload", "enable wendloop.service", "start wendloop.service"}));
  auto text = wl::read_file(unit()).value_or("");
  // The line breaks on both sides make each match a whole line: "RestartSec=5" does not match
  // "RestartSec=50".
  for (const std::string& line : std::vector<std::string>{"Description=Wendloop Fernwartung", "Type=notify",
                           "ExecStart=\"" + fs::canonical(WENDLOOP_BINARY).string() + "\" --service", "KillMode=mixed",
                           "Restart=on-failure", "RestartSec=5", "WantedBy=multi-user.target"}) {
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
  }
  wl::test::ChildProcess verify({"/usr/bin/systemd-analyze", "verify", unit().string()});
  EXPECT_EQ(verify.wait_exit(60s), 0) << verify.output();

  auto machine = folders.machine_folder();
  struct stat info {};
  ASSERT_EQ(::stat(machine.c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits, so 01777 would fail here as well.
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  acl_t defaults = acl_get_file(machine.c_str(), ACL_TYPE_DEFAULT);
  ASSERT_NE(defaults, nullptr);
  acl_entry_t entry;
  // For a folder without a default ACL, acl_get_file returns an empty list rather than null. Only
  // finding a first entry, reported as 1, proves that one was set.
  EXPECT_EQ(acl_get_entry(defaults, ACL_FIRST_ENTRY, &entry), 1) << "a default ACL is set";
  acl_free(defaults);

  auto password = wl::read_file(machine / "password.txt");
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->size(), 8u);
  // Installing over an existing installation must succeed and leave the password bytes as they
  // were.
  auto again = run({WENDLOOP_BINARY, "--install-service"});
  EXPECT_EQ(again.second, "Dienst installiert und gestartet.");
  EXPECT_EQ(wl::read_file(machine / "password.txt"), password);

  auto status = run({WENDLOOP_BINARY, "--status"});
  EXPECT_NE(status.second.find("Dienst:     installiert=true laeuft=true"), std::string::npos) << status.second;
  EXPECT_NE(status.second.find("Agent:      nichts veroeffentlicht"), std::string::npos) << status.second;
}

TEST_F(ServiceCommands, AFailingSystemctlFailsTheCommandWithExitOne) {
  skip_unless_root();
  folders.env.set("TN_SYSTEMCTL", (root / "no-such-systemctl").string());
  auto [code, out] = run({WENDLOOP_BINARY, "--install-service"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "FAIL: systemctl daemon-reload: nicht ausfuehrbar");
  // The unit file is already written when the first systemctl call fails, so status reports
  // installed but not running.
  auto status = run({WENDLOOP_BINARY, "--status"});
  EXPECT_NE(status.second.find("Dienst:     installiert=true laeuft=false"), std::string::npos) << status.second;
}

TEST_F(ServiceCommands, UninstallRemovesTheUnitAndKillsOneThatIgnoresTheStop) {
  skip_unless_root();
  ASSERT_EQ(run({WENDLOOP_BINARY, "--install-service"}).first, 0);
  systemctl_stand_in("true");  // a service that ignores SIGTERM stays active
  // Drops the calls recorded by the install, so the first recorded line belongs to the uninstall.
  fs::remove(calls);
  auto started = std::chrono::steady_clock::now();
  auto [code, out] = run({WENDLOOP_BINARY, "--uninstall-service"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Dienst gestoppt und entfernt.");
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_GE(took, 5s);
  auto recorded = recorded_calls();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.front(), "stop --no-block wendloop.service");
  // Only the first and last calls have a fixed place; the kill may come anywhere between them.
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), "kill --signal=SIGKILL wendloop.service"), recorded.end());
  EXPECT_EQ(recorded.back(), "daemon-reload");
  EXPECT_TRUE(fs::exists(root / "xdgconfig/autostart/Wendloop.desktop")) << "autostart is back";
  auto missing = run({WENDLOOP_BINARY, "--uninstall-service"});
  EXPECT_EQ(missing.first, 1);
  EXPECT_TRUE(missing.second.starts_with("FAIL: ")) << missing.second;
}

// As uid 65534 the command asks the elevator; it passes the option on unchanged.
TEST_F(ServiceCommands, AnUnprivilegedUserAsksTheElevator) {
  skip_unless_root();
  auto elevator = root / "elevator";
  auto argv_file = root / "elevator.argv";
  // Quoting "$@" and printing one argument per line shows a split or merged argument in the file.
  write_script(elevator, "for a in \"$@\"; do echo \"$a\"; done > '" + argv_file.string() + "'\n");
  // setpriv replaces itself with the program, so the exit code read is the program's own. Clearing
  // the groups drops root's supplementary ones.
  std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     WENDLOOP_BINARY};
  auto with = [&](std::string option) {
    auto argv = as_nobody;
    argv.push_back(std::move(option));
    return argv;
  };
  auto [code, out] = run(with("--uninstall-service"), {{"TN_ELEVATOR", elevator.string()}, {"HOME", root.string()}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Administrator-Rechte anfordern...\nWindows fragt jetzt nach der Bestaetigung.");
  EXPECT_EQ(wl::read_file(argv_file).value_or(""), fs::canonical(WENDLOOP_BINARY).string() + "\n--uninstall-service\n");

  // pkexec exits with 126 when the user dismisses the authentication dialog.
  write_script(elevator, "exit 126\n");
  auto refused = run(with("--install-service"), {{"TN_ELEVATOR", elevator.string()}, {"HOME", root.string()}});
  EXPECT_EQ(refused.first, 1);
  EXPECT_EQ(refused.second, "Administrator-Rechte anfordern...\nFAIL: Administrator-Rechte wurden abgelehnt");

  // Real pkexec without a polkit daemon refuses at once.
  folders.env.unset("TN_ELEVATOR");
  // Only the beginning and the end of the output are checked, which leaves room for messages of
  // pkexec's own in between.
  auto real = run(with("--install-service"), {{"HOME", root.string()}});
  EXPECT_TRUE(real.second.starts_with("Administrator-Rechte anfordern...\n")) << real.second;
  EXPECT_TRUE(real.second.ends_with("\nFAIL: Administrator-Rechte wurden abgelehnt")) << real.second;
}

TEST_F(ServiceCommands, ServiceWithoutTheServiceManagerLogsAndExitsOne) {
  // Moves service.log into the test's folder, where it is read back below.
  folders.env.set("TN_CONFIG", (root / "cfg").string());
  auto [code, out] = run({WENDLOOP_BINARY, "--service"});
  EXPECT_EQ(code, 1);
  auto log = wl::read_file(root / "cfg/service.log").value_or("");
  EXPECT_NE(log.find("Dienst konnte nicht starten: "), std::string::npos) << log;
}

// A notify socket of the test's own stands in for systemd's: READY=1 after start, STOPPING=1 on
// SIGTERM, "Dienst beendet" and exit 0.
TEST_F(ServiceCommands, ServiceReportsReadyAndStopsOnSigterm) {
  folders.env.set("TN_CONFIG", (root / "cfg").string());
  auto socket_path = root / "notify";
  // Datagrams keep message borders, so each recv yields one whole notification. The socket is
  // bound before the service starts, so READY=1 finds a receiver.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // After 60 seconds without a message recv fails and next_message returns an empty string, so the
  // comparison fails instead of hanging the test.
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto next_message = [&] {
    char buffer[512];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  wl::test::ChildProcess service({WENDLOOP_BINARY, "--service"}, {{"NOTIFY_SOCKET", socket_path.string()}});
  // Waiting for READY=1 first keeps SIGTERM from arriving while the service is still starting up.
  EXPECT_EQ(next_message(), "READY=1");
  service.kill(SIGTERM);
  EXPECT_EQ(next_message(), "STOPPING=1");
  EXPECT_EQ(service.wait_exit(60s), 0);
  auto log = wl::read_file(root / "cfg/service.log").value_or("");
  // The middle group allows any number of whole lines between start and end; the digits are the
  // number in front of the closing message.
  EXPECT_TRUE(std::regex_search(log, std::regex("Dienst startet\n(.*\n)*[0-9]+ Dienst beendet\n"))) << log;
  ::close(fd);
}

}  // namespace
