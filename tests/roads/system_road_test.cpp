// The system road as an administrator and then a user meet it, with real processes: the setup file
// installs itself into overridden roots together with the service; svcman (systemd's stand-in)
// runs the service, which starts the agent for the signed-in user; the agent registers with the
// loopback relay and shows its tray icon with its menu; the user's window takes over the tray, a
// second start hands its link to that window; a newer release on the loopback update server
// replaces the installed program, and service, agent and window come back as the new version.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "gui/x_commands.h"
#include "service/login_stage.h"
#include "support/process/child_process.h"
#include "support/update_server/update_server.h"
#include "update/update_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wl::test::ChildProcess;

constexpr auto long_wait = 60s;
constexpr uid_t nobody_uid = 65534;
constexpr int tray_top = 440;  // the tray host's strip, at the foot of the 640 x 480 screen
constexpr int icon_x = 4 + 12, icon_y = tray_top + 4 + 12;

std::string read_all(const fs::path& file) { return wl::read_file(file).value_or(""); }

class SystemRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing machine-wide and running the service need root";
    if (auto problem = stage.prepare(); !problem.empty()) GTEST_SKIP() << problem;
    auto& env = stage.folders.env;
    env.set("ProgramW6432", (root() / "pf").string());
    env.set("PUBLIC", (root() / "public").string());
    env.set("XDG_DATA_HOME", (root() / "xdgdata").string());
    env.set("XDG_CONFIG_DIRS", (root() / "etcxdg").string());
    env.set("XDG_DATA_DIRS", (root() / "sys/usr/local/share").string());
    env.set("ProgramData", (root() / "programdata").string());
    point_service_at_update_server();
    tray = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(WENDLOOP_TEST_BIN_DIR) + "/tests/support/trayhost/wl_test_trayhost", "--y",
                                 std::to_string(tray_top)},
        std::map<std::string, std::string>{{"DISPLAY", stage.display()}});
    ASSERT_TRUE(tray->wait_for_line(std::regex("^ready$"), long_wait));
  }

  void TearDown() override {
    // The window the agent reopened after the update is nobody's child here: end every process
    // still running from the installed file (it lies in this test's own folder).
    if (::geteuid() != 0 || stage.svcman_dir.empty()) return;
    (void)stage.systemctl({"stop", "wendloop.service"});
    end_processes_of(installed());
  }

  fs::path root() const { return stage.folders.root.path(); }
  fs::path installed() const { return root() / "pf/Wendloop/wendloop"; }
  fs::path machine() const { return stage.folders.machine_folder(); }

  // systemd's default environment names the loopback update server for the service and the agent.
  void point_service_at_update_server() {
    auto file = stage.svcman_dir / "environment";
    std::string text = std::regex_replace(read_all(file), std::regex("TN_UPDATE_URL=[^\n]*\n"), "");
    text += "TN_UPDATE_URL=" + updates.url(wl::test::UpdateServer::record_path) + "\n";
    text += "TN_UPDATE_CA=" + updates.ca_file().string() + "\n";
    std::ofstream(file, std::ios::trunc) << text;
    stage.folders.env.set("TN_UPDATE_URL", updates.url(wl::test::UpdateServer::record_path));
    stage.folders.env.set("TN_UPDATE_CA", updates.ca_file().string());
  }

  // What systemd's default environment gives the service's children, as KEY=VALUE words.
  std::vector<std::string> system_settings() const {
    std::vector<std::string> words;
    for (const auto& line : wl::split(read_all(stage.svcman_dir / "environment"), '\n')) {
      if (line.find('=') != std::string::npos) words.push_back(line);
    }
    return words;
  }

  // The user's own program as the desktop starts it: nobody, with nothing of the test's environment
  // but the system settings, the display and a cookie of its own.
  std::unique_ptr<ChildProcess> start_as_user(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/env", "-i", "HOME=/nonexistent", "USER=nobody", "LOGNAME=nobody",
                                  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                  "DISPLAY=" + stage.display(), "XAUTHORITY=" + user_cookie().string(),
                                  // systemctl, which tells the window that the service hosts
                                  std::string("TN_SYSTEMCTL=") + SVCMAN_BINARY, "SVCMAN_DIR=" + stage.svcman_dir.string()};
    for (const auto& word : system_settings()) argv.push_back(word);
    for (const char* word : {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"}) argv.push_back(word);
    argv.push_back(installed().string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv);
  }

  fs::path user_cookie() {
    auto file = root() / "xauth/nobody.cookie";
    if (!fs::exists(file)) {
      std::ofstream(file, std::ios::binary) << wl::test::xauthority_file_bytes(stage.cookie());
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(::chown(file.c_str(), nobody_uid, nobody_uid), 0);
    }
    return file;
  }

  // With WENDLOOP_SHOTS set to a folder, keeps a picture of the whole screen there.
  void save_screen(const std::string& file) const {
    const char* folder = std::getenv("WENDLOOP_SHOTS");
    if (!folder) return;
    (void)wl::test::command_output("ffmpeg -loglevel error -y -f x11grab -video_size 640x480 -i " + stage.display() +
                                   " -frames:v 1 '" + std::string(folder) + "/system-" + file + ".png'");
  }
  std::string x(const std::string& command) const {
    return wl::test::command_output("DISPLAY=" + stage.display() + " " + command + " 2>/dev/null");
  }
  std::vector<std::string> windows_named(const std::string& pattern) const {
    auto lines = wl::split(wl::trimmed(x("xdotool search --name '" + pattern + "'")), '\n');
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    return lines;
  }
  bool viewable(const std::string& window) const {
    return x("xwininfo -id " + window).find("IsViewable") != std::string::npos;
  }
  std::size_t visible_windows() const {
    auto ids = x("xdotool search --onlyvisible --name '.*'");
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
  }
  std::string wait_dock() {
    auto line = tray->wait_for_line(std::regex("^dock (0x[0-9a-f]+) "), long_wait);
    return line ? (*line)[1] : "";
  }
  // Any line of the tray host so far (in whichever order the two programs got there).
  bool tray_saw(const std::string& pattern) const {
    std::regex line(pattern);
    auto lines = tray->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& text) { return std::regex_search(text, line); });
  }
  // The user's home window, mapped.
  std::string wait_for_home_window() {
    std::string found;
    wl::test::wait_until(
        [&] {
          for (const auto& window : windows_named("^Wendloop$")) {
            if (viewable(window)) found = window;
          }
          return !found.empty();
        },
        long_wait);
    return found;
  }

  // Host registrations the relay received since a moment.
  std::size_t registrations_since(std::chrono::steady_clock::time_point since) const {
    std::size_t count = 0;
    for (const auto& record : stage.relay->records()) {
      if (record.kind == wl::test::RelayRecord::Kind::Text && record.at > since &&
          record.data.find("\"host_register\"") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  static void end_processes_of(const fs::path& program) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto exe = fs::read_symlink(entry.path() / "exe", ec).string();
      if (exe == program.string() || exe == program.string() + " (deleted)") ::kill(std::stoi(name), SIGKILL);
    }
  }

  wl::test::ServiceStage stage;
  wl::test::UpdateServer updates;
  std::unique_ptr<ChildProcess> tray;
};

TEST_F(SystemRoad, InstallServiceAgentTrayLinkAndUpdate) {
  // The administrator runs the downloaded setup file with the service.
  auto setup = root() / "download/wendloop-setup";
  fs::create_directories(setup.parent_path());
  fs::copy_file(WENDLOOP_BINARY, setup);
  ChildProcess install({setup.string(), "--install", "--with-service"});
  ASSERT_EQ(install.wait_exit(180s), 0) << install.output();
  EXPECT_NE(install.output().find("installiert nach " + (root() / "pf/Wendloop").string()), std::string::npos)
      << install.output();
  EXPECT_FALSE(fs::exists(setup)) << "the setup file deletes itself";
  EXPECT_EQ(read_all(installed()), read_all(WENDLOOP_BINARY));
  auto unit = read_all(root() / "sys/etc/systemd/system/wendloop.service");
  EXPECT_NE(unit.find("ExecStart=\"" + installed().string() + "\" --service"), std::string::npos) << unit;
  ASSERT_TRUE(wl::test::wait_until([&] { return stage.service_state() == "active"; }, long_wait))
      << stage.service_state() << "\n" << stage.service_log();

  // A user signs in: the service starts that user's agent, which registers with the relay.
  wl::test::LoginSession user{"c2", nobody_uid, "nobody", "user", stage.display()};
  wl::test::publish_session(user);
  wl::test::make_active(user);
  auto agent = stage.wait_for_launch(1, long_wait);
  ASSERT_TRUE(agent) << stage.service_log();
  EXPECT_EQ(agent->session, "c2");
  EXPECT_EQ(agent->desktop, "Default");
  std::string id;
  ASSERT_TRUE(wl::test::wait_until(
      [&] {
        auto hosts = stage.relay->online_hosts();
        if (hosts.size() == 1) id = hosts.begin()->first;
        return !id.empty();
      },
      long_wait))
      << stage.service_log();

  // With no window open the agent has the tray icon; its menu copies the ID to the clipboard.
  std::string agent_icon = wait_dock();
  ASSERT_FALSE(agent_icon.empty()) << stage.service_log();
  auto before_menu = visible_windows();
  x("xdotool mousemove " + std::to_string(icon_x) + " " + std::to_string(icon_y) + " click 3");
  ASSERT_TRUE(wl::test::wait_until([&] { return visible_windows() > before_menu; }, long_wait)) << "kein Menue";
  save_screen("tray-menu");
  x("xdotool key Down key Down key Return");  // the second entry, "Meine ID kopieren"
  EXPECT_TRUE(wl::test::wait_until(
      [&] {
        auto copied = x("xclip -o -selection clipboard");
        copied.erase(std::remove(copied.begin(), copied.end(), ' '), copied.end());
        return copied == id;
      },
      long_wait))
      << x("xclip -o -selection clipboard") << " / " << id;

  // The user opens the window: the agent's icon gives way to the window's own.
  auto window_started_at = std::chrono::steady_clock::now();
  auto window = start_as_user({});
  ASSERT_TRUE(wl::test::wait_until([&] { return tray_saw("^dock (?!" + agent_icon + " )") && tray_saw("^undock " + agent_icon + "$"); },
                                   long_wait))
      << tray->output() << "\n" << window->output();
  std::string home = wait_for_home_window();
  ASSERT_FALSE(home.empty()) << window->output();
  // The service hosts: the window shows its agent's ID.
  std::string window_icon;
  for (const auto& line : tray->lines()) {
    std::smatch icon;
    if (std::regex_search(line, icon, std::regex("^dock (0x[0-9a-f]+) ")) && icon[1] != agent_icon) window_icon = icon[1];
  }
  EXPECT_TRUE(wl::test::wait_until(
      [&] {
        auto name = x("xprop -id " + window_icon + " _NET_WM_NAME");
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name.find("ID" + id) != std::string::npos;
      },
      long_wait))
      << x("xprop -id " + window_icon + " _NET_WM_NAME") << " / " << id;
  ASSERT_TRUE(wl::test::wait_until([&] { return fs::exists(machine() / "gui-laeuft.flag"); }, long_wait))
      << "the window's heartbeat";

  // Hidden to the tray, the window comes back when a link is opened: the second start hands the
  // link over and ends, the first window picks it up (not the agent, which shares the data folder).
  x("xdotool windowunmap --sync " + home);
  ASSERT_TRUE(wl::test::wait_until([&] { return !viewable(home); }, long_wait));
  auto second = start_as_user({"wendloop://control/123456789"});
  EXPECT_EQ(second->wait_exit(long_wait), 0) << second->output();
  EXPECT_NE(second->output().find("Wendloop laeuft bereits - Fenster nach vorne geholt."), std::string::npos)
      << second->output();
  EXPECT_TRUE(wl::test::wait_until([&] { return !fs::exists(machine() / "inbox.txt"); }, long_wait));
  EXPECT_TRUE(wl::test::wait_until([&] { return viewable(home); }, long_wait)) << "the user's window picked up the link";
  std::size_t shown = 0;
  for (const auto& other : windows_named("^Wendloop$")) shown += viewable(other) ? 1 : 0;
  EXPECT_EQ(shown, 1u) << "only the user's window shows";
  save_screen("window-after-link");
  EXPECT_EQ(registrations_since(window_started_at), 0u) << "the window leaves the hosting to the service's agent";

  // A newer release appears; asked to update now, the service swaps the installed program, ends
  // what ran from it and comes back as the new version, with its agent and the window.
  std::size_t launches_before = stage.launches().size();
  std::size_t tray_lines_before = tray->lines().size();
  const auto& next = wl::test::next_program();
  updates.route("/dl/next", wl::test::UpdateRoute::bytes(next));
  updates.record(wl::test::record_json("0.30.0", updates.url("/dl/next"), wl::test::sha256_hex(next), next.size()));
  auto asked_at = std::chrono::steady_clock::now();  // the old agent never registers again after this
  ASSERT_TRUE(wl::write_file_atomic(machine() / "update-now.flag", "1"));
  ASSERT_TRUE(wl::test::wait_until(
      [&] {
        auto log = stage.service_log();
        auto swapped = log.find("Update eingespielt");
        return swapped != std::string::npos && log.find("Dienst startet", swapped) != std::string::npos;
      },
      180s))
      << stage.service_log() << read_all(stage.svcman_dir / "events");
  EXPECT_EQ(window->wait_exit(long_wait), 128 + SIGTERM) << "the window ran from the replaced file";
  EXPECT_NE(stage.service_log().find("Update 0.30.0 gefunden"), std::string::npos) << stage.service_log();
  ChildProcess version({installed().string(), "--version"});
  ASSERT_EQ(version.wait_exit(long_wait), 0);
  EXPECT_EQ(wl::trimmed(version.output()), "Wendloop 0.30.0");
  EXPECT_TRUE(wl::test::wait_until([&] { return stage.service_state() == "active"; }, long_wait));

  auto new_agent = stage.wait_for_launch(launches_before + 1, long_wait);
  ASSERT_TRUE(new_agent) << stage.service_log();
  EXPECT_EQ(new_agent->session, "c2");
  EXPECT_TRUE(wl::test::wait_until(
      [&] { return registrations_since(asked_at) > 0 && stage.relay->online_hosts().count(id) == 1; }, long_wait))
      << "the new agent registers under the same ID\n" << stage.service_log();
  EXPECT_TRUE(stage.wait_for_log("Oberflaeche nach dem Update wieder geoeffnet", long_wait)) << stage.service_log();
  EXPECT_FALSE(wait_for_home_window().empty()) << "the window is back\n" << stage.service_log();
  // The icons docked since then belong to the new program: its version is in their tooltip.
  EXPECT_TRUE(wl::test::wait_until(
      [&] {
        auto lines = tray->lines();
        static const std::regex dock("^dock (0x[0-9a-f]+) ");
        for (std::size_t i = tray_lines_before; i < lines.size(); ++i) {
          std::smatch icon;
          if (std::regex_search(lines[i], icon, dock) &&
              x("xprop -id " + icon[1].str() + " _NET_WM_NAME").find("Wendloop 0.30.0") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      long_wait))
      << tray->output();
  save_screen("after-update");
}

}  // namespace
