// The real program with its tray on a private Xvfb: one window per user and session, quitting from
// the tray menu, and the agent's icon that gives way to the user's window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "gui/x_commands.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::command_output;
using test::first_output_line;
namespace fs = std::filesystem;

// Waits end as soon as their condition holds, so this generous limit costs time only when
// something fails.
constexpr auto bound = 60s;
constexpr int tray_top = 760;  // below the 720-pixel window, which opens at the top-left corner

// Polls every 50 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so it runs at least once even with a limit of zero, and a slow condition can
// overrun the limit by its own duration.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = bound) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Gives each test its own X server, relay, folders and tray host. Programs are started with env(),
// and what they do is read back from the tray host's output lines, from X queries and from pixels
// of the icon.
class TrayBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1280, .height = 800}, &why);
    // Without an X server the test is skipped, not failed; the skip also returns from SetUp, so
    // nothing below runs.
    if (!server_) GTEST_SKIP() << why;
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    tray_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(WENDLOOP_TEST_BIN_DIR) + "/tests/support/trayhost/wl_test_trayhost", "--y",
                                 std::to_string(tray_top)},
        std::map<std::string, std::string>{{"DISPLAY", server_->display()}});
    // The tray must stand before a test starts the program, as the tests wait for the dock line
    // that the tray prints.
    ASSERT_TRUE(tray_->wait_for_line(std::regex("^ready$"), bound));
  }
  // Returns a fresh map on each call, so a test can change its copy without touching other
  // processes. Every path lies below the temporary folder, and the bus address names a socket that
  // nothing serves unless a test replaces it. USERNAME is not set, which is why the lock names
  // expected below contain "user".
  std::map<std::string, std::string> env() {
    return {{"DISPLAY", server_->display()},
            {"TN_RELAY", relay_.url()},
            {"TN_ALLOW_INSECURE_RELAY", "1"},
            {"TN_CONFIG", (dir_.path() / "cfg").string()},
            {"HOME", dir_.path().string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "xdg").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()},
            {"TN_STUN", ""},
            {"TN_LOKAL_PROBE", "127.0.0.1:9"},
            {"TN_PROBE_ZIELE", "127.0.0.1:9"},
            {"TN_NOP2P", "1"},
            {"TN_PASSWORD", "tray-pw"},
            {"TN_REGISTRY_DIR", (dir_.path() / "registry").string()},
            {"ProgramData", (dir_.path() / "programdata").string()},
            {"TN_FENSTER_FRIST_SEK", "600"}};
  }
  fs::path runtime() const { return dir_.path() / "run"; }
  // The assignment in front applies to the one command that follows it, so a pipeline passed in
  // here would give the display to its first command only.
  std::string x(const std::string& command) { return command_output("DISPLAY=" + server_->display() + " " + command); }
  // The title is anchored at both ends, so windows that merely contain the word do not match. The
  // result is a decimal id, or empty while there is no such window.
  std::string window_id() { return first_output_line("DISPLAY=" + server_->display() + " xdotool search --name '^Wendloop$' 2>/dev/null"); }
  // A window that is unmapped and one that no longer exists both count as not viewable.
  bool viewable(const std::string& id) { return x("xwininfo -id " + id).find("IsViewable") != std::string::npos; }
  std::string focused() {
    std::string id = first_output_line("DISPLAY=" + server_->display() + " xdotool getwindowfocus 2>/dev/null");
    return id;
  }
  // Returns the icon's window id in hexadecimal, as the tray printed it, or an empty string after
  // the time limit. Tests with several programs call it once after each start, so that each id
  // belongs to the program just started.
  std::string wait_dock() {
    auto line = tray_->wait_for_line(std::regex("^dock (0x[0-9a-f]+) "), bound);
    return line ? (*line)[1] : "";
  }

  // The icon's outer ring in the test tray (icon at x = 4, y = tray_top + 4, size 24).
  std::uint32_t outer_ring() {
    test::XPainter painter(server_->display());
    // Reads one pixel at x = 16, y = 766, straight above the icon's centre. It is about 9.5 of 24
    // pixels from the centre, roughly 12.7 on a 32-pixel grid, and so well inside the coloured
    // ring.
    auto bgra = painter.read_bgra({4 + 12, tray_top + 4 + 2, 1, 1});
    if (bgra.size() < 3) return 0;
    // Turns blue, green, red byte order into 0xRRGGBB: the bytes f8 bd 38 become 0x38bdf8. A
    // failed read gives 0, which equals none of the expected colours.
    return (std::uint32_t(bgra[2]) << 16) | (std::uint32_t(bgra[1]) << 8) | bgra[0];
  }
  // The ID in the icon's tooltip, once the host is registered.
  std::string id_from_tooltip(const std::string& icon) {
    std::string id;
    eventually([&] {
      std::smatch match;
      std::string name = x("xprop -id " + icon + " _NET_WM_NAME");
      // Nine digits in groups take 11 characters and ten digits take 13, as in "1 234 567 890".
      // The spaces are removed before the id goes to the viewer's command line; on a timeout the
      // id stays empty.
      if (!std::regex_search(name, match, std::regex("ID ([0-9 ]{9,13})"))) return false;
      id = std::regex_replace(match[1].str(), std::regex(" "), "");
      return true;
    });
    return id;
  }
  // The viewer runs without a display and with its own config and registry folders, so that it
  // does not share the host's stored state. The relay stays the same, since that is where the two
  // meet.
  std::map<std::string, std::string> viewer_env() {
    auto e = env();
    e.erase("DISPLAY");
    e["TN_CONFIG"] = (dir_.path() / "viewer").string();
    e["HOME"] = (dir_.path() / "viewer").string();
    e["TN_REGISTRY_DIR"] = (dir_.path() / "viewer-registry").string();
    return e;
  }

  // Members are destroyed in reverse order: the tray host goes before its X server, and the folder
  // is removed last, after everything that used it.
  test::TempDir dir_;
  test::TestRelay relay_;
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<ChildProcess> tray_;
};

TEST_F(TrayBinary, ASecondStartBringsTheFirstWindowBackAndEnds) {
  ChildProcess first({WENDLOOP_BINARY}, env());
  ASSERT_TRUE(eventually([&] { return !window_id().empty(); })) << first.output();
  ASSERT_FALSE(wait_dock().empty()) << first.output();
  EXPECT_TRUE(fs::exists(runtime() / ("Tarnovelle-gui-user@_" + server_->display().substr(1) + ".lock")));
  const std::string id = window_id();
  ASSERT_TRUE(eventually([&] { return viewable(id); }));  // mapped before it is hidden
  x("xdotool windowunmap --sync " + id);                  // hidden, as the close button leaves it
  ASSERT_TRUE(eventually([&] { return !viewable(id); }));

  ChildProcess second({WENDLOOP_BINARY}, env());
  EXPECT_EQ(second.wait_exit(bound), std::optional<int>(0));
  EXPECT_NE(second.output().find("Wendloop laeuft bereits - Fenster nach vorne geholt."), std::string::npos)
      << second.output();
  EXPECT_TRUE(eventually([&] { return viewable(id); }));
  // Both ids are compared as plain decimal numbers; the round trip through stoul removes any
  // formatting around the digits.
  EXPECT_TRUE(eventually([&] { return focused() == std::to_string(std::stoul(id)); })) << focused() << " " << id;
  // A wait of zero only looks: no value means that the process is still running.
  EXPECT_FALSE(first.wait_exit(0ms).has_value());
}

TEST_F(TrayBinary, AnotherUsersWindowStartsToo) {
  // The lambda edits a copy of the environment in place. Both programs share display and runtime
  // folder, so the user name alone keeps their locks apart.
  ChildProcess anna({WENDLOOP_BINARY}, [&] { auto e = env(); e["USERNAME"] = "anna"; return e; }());
  ASSERT_FALSE(wait_dock().empty()) << anna.output();
  ChildProcess bert({WENDLOOP_BINARY}, [&] { auto e = env(); e["USERNAME"] = "bert"; return e; }());
  EXPECT_FALSE(wait_dock().empty()) << bert.output();
  EXPECT_FALSE(bert.wait_exit(0ms).has_value());
}

// Another account on the same desktop has its own runtime folder, so its window starts as well.
TEST_F(TrayBinary, AnotherAccountWithItsOwnRuntimeFolderRunsToo) {
  // Changing owners and switching to another user id both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "braucht root fuer den Benutzerwechsel";
  ChildProcess mine({WENDLOOP_BINARY}, env());
  ASSERT_FALSE(wait_dock().empty()) << mine.output();
  const fs::path home = dir_.path() / "nobody";
  fs::create_directories(home / "run");
  ::chmod(home.c_str(), 0700);
  ::chmod((home / "run").c_str(), 0700);
  // The other account must own its folders before its program starts. The temporary folder above
  // them is opened to 0755, since that account could not pass through it otherwise.
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((home / "run").c_str(), 65534, 65534), 0);
  ::chmod(dir_.path().c_str(), 0755);
  // Each path the program may write to moves below the account's own home, because the shared
  // temporary folder belongs to root.
  auto e = env();
  e["HOME"] = home.string();
  e["TN_CONFIG"] = (home / "cfg").string();
  e["XDG_RUNTIME_DIR"] = (home / "run").string();
  e["XDG_CONFIG_HOME"] = (home / "xdg").string();
  e["TN_REGISTRY_DIR"] = (home / "registry").string();
  e["ProgramData"] = (home / "programdata").string();
  ChildProcess nobody({"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", WENDLOOP_BINARY}, e);
  EXPECT_FALSE(wait_dock().empty()) << nobody.output();
  EXPECT_FALSE(nobody.wait_exit(0ms).has_value()) << nobody.output();
  // The file name is the same as for the first program; only the folder differs, and that is
  // enough for both to run.
  EXPECT_TRUE(fs::exists(home / "run" / ("Tarnovelle-gui-user@_" + server_->display().substr(1) + ".lock")));
}

TEST_F(TrayBinary, QuitFromTheMenuUndocksAndEndsWithZero) {
  ChildProcess program({WENDLOOP_BINARY}, env());
  std::string icon = wait_dock();
  ASSERT_FALSE(icon.empty()) << program.output();
  // The centre of the 24-pixel icon, at x = 16 and y = 776.
  const int icon_x = 4 + 12, icon_y = tray_top + 4 + 12;
  // The menu opens upwards from the pointer; its last entry is the quit, just above the pointer.
  auto visible_windows = [&] {
    // Prints one id per line, so the number of newlines is the number of visible windows that have
    // a name.
    const std::string ids = x("xdotool search --onlyvisible --name '.*' 2>/dev/null");
    return std::count(ids.begin(), ids.end(), '\n');
  };
  // The home window maps on its own at start; counted before it, it would pass for the menu.
  ASSERT_TRUE(eventually([&] {
    const std::string id = window_id();
    return !id.empty() && viewable(id);
  })) << program.output();
  const auto before = visible_windows();
  x("xdotool mousemove " + std::to_string(icon_x) + " " + std::to_string(icon_y) + " click 3");
  // The menu grabs the keyboard as it maps: once it shows, the keys go to it.
  ASSERT_TRUE(eventually([&] { return visible_windows() > before; })) << "kein Menue";
  // Up in the freshly opened menu goes to its last entry, and Return runs it.
  x("xdotool key Up key Return");
  // The icon must be taken out of the tray as well; an exit code of 0 alone would not show that.
  EXPECT_TRUE(tray_->wait_for_line(std::regex("^undock " + icon + "$"), bound)) << tray_->output();
  EXPECT_EQ(program.wait_exit(bound), std::optional<int>(0)) << program.output();
}

TEST_F(TrayBinary, TheAgentsIconGivesWayToTheUsersWindow) {
  ChildProcess agent({WENDLOOP_BINARY, "--tray", "--agent"}, env());
  std::string agent_icon = wait_dock();
  ASSERT_FALSE(agent_icon.empty()) << agent.output();
  // The agent role has its own lock. A second agent ends with 0 as a second window would, but
  // without the message, as there is no window to bring forward.
  ChildProcess second_agent({WENDLOOP_BINARY, "--tray", "--agent"}, env());
  EXPECT_EQ(second_agent.wait_exit(bound), std::optional<int>(0));
  EXPECT_EQ(second_agent.output().find("laeuft bereits"), std::string::npos) << second_agent.output();

  auto window = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY}, env());
  std::string window_icon = wait_dock();
  ASSERT_FALSE(window_icon.empty()) << window->output();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tray_->wait_for_line(std::regex("^undock " + agent_icon + "$"), bound));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s + 4s);  // a 4-s watch, with room for a loaded machine

  // Signal 9 leaves the program no chance to clean up, so the agent can return only because the
  // lock vanishes with its holder.
  window->kill(9);
  window.reset();
  start = std::chrono::steady_clock::now();
  auto back = tray_->wait_for_line(std::regex("^dock (0x[0-9a-f]+) "), bound);
  EXPECT_TRUE(back);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s + 4s);
}

// These are 0xRRGGBB values without alpha, the form that outer_ring() returns.
constexpr std::uint32_t grey = 0x8b95ab, blue = 0x38bdf8, green = 0x22c55e;

TEST_F(TrayBinary, TheIconIsGreenWhileThisMachineIsControlled) {
  ChildProcess host({WENDLOOP_BINARY}, env());
  std::string icon = wait_dock();
  ASSERT_FALSE(icon.empty()) << host.output();
  std::string id = id_from_tooltip(icon);
  ASSERT_FALSE(id.empty()) << host.output();
  // Blue is the ready state. Waiting for it first makes sure that the later green comes from the
  // viewer.
  EXPECT_TRUE(eventually([&] { return outer_ring() == blue; })) << std::hex << outer_ring();
  // A picture target it does not reach: the session lasts until the viewer is ended.
  auto viewer = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--connect", id, "tray-pw", "1000000"},
                                               viewer_env());
  EXPECT_TRUE(eventually([&] { return outer_ring() == green; })) << std::hex << outer_ring() << "\n" << viewer->output();
  // The viewer is killed without a goodbye, so the host has to notice the lost session by itself
  // before its icon turns blue again.
  viewer->kill(9);
  viewer.reset();
  EXPECT_TRUE(eventually([&] { return outer_ring() == blue; })) << std::hex << outer_ring();
}

TEST_F(TrayBinary, AnAccessRequestRaisesTheWindowAndNotifies) {
  ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address",
                    "--address=unix:path=" + (dir_.path() / "bus").string()});
  // The daemon prints its full address once it listens; that printed form is handed to the
  // clients.
  auto address = bus.wait_for_line(std::regex("^(unix:path=.*)$"), bound);
  ASSERT_TRUE(address);
  ChildProcess notifyd({std::string(WENDLOOP_TEST_BIN_DIR) + "/tests/support/notifyd/wl_test_notifyd"},
                       {{"DBUS_SESSION_BUS_ADDRESS", (*address)[1]}});
  // The notification service has to be ready before the host starts, or a request could arrive
  // with nobody there to show it.
  ASSERT_TRUE(notifyd.wait_for_line(std::regex("^ready$"), bound));
  auto host_env = env();
  host_env["DBUS_SESSION_BUS_ADDRESS"] = (*address)[1];
  ChildProcess host({WENDLOOP_BINARY}, host_env);
  std::string icon = wait_dock();
  ASSERT_FALSE(icon.empty()) << host.output();
  std::string id = id_from_tooltip(icon);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return !window_id().empty(); }));
  const std::string window = window_id();
  ASSERT_TRUE(eventually([&] { return viewable(window); }));
  // The window is hidden first, so that its return at the end can only come from the access
  // request.
  x("xdotool windowunmap --sync " + window);
  ASSERT_TRUE(eventually([&] { return !viewable(window); }));

  ChildProcess viewer({WENDLOOP_BINARY, "--ask", id, "0"}, viewer_env());
  // The recorder prints title and text separated by a bar, which is escaped here because a bare
  // one would mean "or" in the pattern.
  EXPECT_TRUE(notifyd.wait_for_line(std::regex("^notify Wendloop\\|Jemand moechte sich mit diesem Computer verbinden\\.$"),
                                    bound))
      << notifyd.output() << host.output();
  EXPECT_TRUE(eventually([&] { return viewable(window); }));
}

}  // namespace
}  // namespace wl
