// The real program's window start on a private X server (and without one): fallbacks, the failure
// report, the start watchdog and the hidden window. The window is a host: a loopback test relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "gui/x_commands.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
namespace fs = std::filesystem;

using test::command_output;

// A file that cannot be opened gives an empty list, so callers see a missing log as zero lines and
// fail on the count.
std::vector<std::string> file_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Tests the condition before looking at the clock, so it runs at least once whatever the bound.
// The time is checked only between attempts 50 ms apart, which lets a slow condition overrun the
// bound.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so every test has its own directory, relay and X
// server, and logs from one never show up in another. A skip in SetUp keeps the test body from
// running, which is why the bodies use server_ without a check.
class WindowBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1280, .height = 800}, &why);
    if (!server_) GTEST_SKIP() << why;
  }
  // Builds the program's environment from defaults that point into this fixture, then lets the
  // caller's entries replace them. Passing DISPLAY as an empty string, for example, takes the
  // private server away again. The 600 second deadline keeps the watchdog out of tests that are
  // not about it.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> values = {
        {"DISPLAY", server_->display()},   {"TN_RELAY", relay_.url()},
        {"TN_ALLOW_INSECURE_RELAY", "1"},  {"TN_CONFIG", config().string()},
        {"HOME", dir_.path().string()},    {"TN_STUN", ""},
        {"TN_LOKAL_PROBE", "127.0.0.1:9"}, {"TN_PROBE_ZIELE", "127.0.0.1:9"},
        {"TN_NOP2P", "1"},                 {"TN_PASSWORD", "fenster-pw"},
        {"TN_REGISTRY_DIR", (dir_.path() / "registry").string()},
        {"ProgramData", (dir_.path() / "programdata").string()},
        {"TN_FENSTER_FRIST_SEK", "600"}};
    for (auto& [name, value] : extra) values[name] = value;
    return values;
  }
  // Handed to the program as TN_CONFIG; the tests read start.log and capture.log from here.
  fs::path config() const { return dir_.path() / "cfg"; }
  // Window ids with exactly this title.
  std::string windows_named(const std::string& title) {
    // The anchors matter: without them a search for Wendloop would also find the failure box,
    // whose title begins with the same word. Several matches come back one id per line, so callers
    // cut at the first line feed.
    return command_output("DISPLAY=" + server_->display() + " xdotool search --name '^" + title + "$' 2>/dev/null");
  }
  bool window_shows(const std::string& title) { return !windows_named(title).empty(); }

  test::TempDir dir_;
  test::TestRelay relay_;
  std::unique_ptr<test::XServer> server_;
};

// Waits for the title first, since the size and property queries need a window id. The background
// is polled separately because a window can exist before its first picture is drawn.
TEST_F(WindowBinary, OpensTheWindowInTheThemesBackground) {
  ChildProcess program({WENDLOOP_BINARY}, env());
  ASSERT_TRUE(eventually([&] { return window_shows("Wendloop"); }, 60s)) << program.output();
  std::string id = windows_named("Wendloop");
  auto geometry = command_output("DISPLAY=" + server_->display() + " xwininfo -id " + id.substr(0, id.find('\n')));
  EXPECT_NE(geometry.find("Width: 1100"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 720"), std::string::npos);
  test::XPainter painter(server_->display());
  // The default preset is dark: the middle of the window ends up in its dark background.
  EXPECT_TRUE(eventually([&] {
    auto pixels = painter.read_bgra({540, 350, 8, 8});
    // Looks at the first pixel of the 8 by 8 square only. Each colour must be below 60 but not all
    // of them zero, so a plain black area does not pass for the theme's background.
    return !pixels.empty() && pixels[0] < 60 && pixels[1] < 60 && pixels[2] < 60 && !(pixels[0] == 0 && pixels[1] == 0 && pixels[2] == 0);
  }, 30s));
  // The dark preset asks the window manager for dark title bars.
  auto variant = command_output("DISPLAY=" + server_->display() + " xprop -id " + id.substr(0, id.find('\n')) +
                                " _GTK_THEME_VARIANT");
  EXPECT_NE(variant.find("\"dark\""), std::string::npos) << variant;
  // The icon property starts with width and height as 32-bit values, so 8 bytes are enough for
  // xprop to name the size.
  auto icon = command_output("DISPLAY=" + server_->display() + " xprop -id " + id.substr(0, id.find('\n')) +
                             " -len 8 _NET_WM_ICON");
  EXPECT_NE(icon.find("Icon (256 x 256)"), std::string::npos) << icon;
  // start.log is where failed starts are reported, so a good start must not create it.
  EXPECT_FALSE(fs::exists(config() / "start.log"));
}

// The switch makes both OpenGL attempts fail, and the third, with GLES, opens the window. Each log
// line announces the attempt that follows, which is why three attempts leave two lines. They are
// written before the window appears, so waiting for the window is enough before reading the log.
TEST_F(WindowBinary, SwitchedOffOpenGlLogsTwoLinesThenOpensTheGlesWindow) {
  ChildProcess program({WENDLOOP_BINARY}, env({{"TN_TEST_GL_KAPUTT", "1"}}));
  ASSERT_TRUE(eventually([&] { return window_shows("Wendloop"); }, 60s)) << program.output();
  auto lines = file_lines(config() / "capture.log");
  std::vector<std::string> attempts;
  for (const auto& line : lines)
    if (line.find("Anlauf") != std::string::npos) attempts.push_back(line);
  ASSERT_EQ(attempts.size(), 2u) << program.output();
  EXPECT_NE(attempts[0].find("Oberflaeche startet nicht (App-Erstellung fehlgeschlagen: TEST: OpenGL kuenstlich abgeschaltet) - zweiter Anlauf ohne Hardwarebeschleunigung"), std::string::npos);
  EXPECT_NE(attempts[1].find("OpenGL geht nicht (App-Erstellung fehlgeschlagen: TEST: OpenGL kuenstlich abgeschaltet) - dritter Anlauf mit DirectX (gles)"), std::string::npos);
  EXPECT_FALSE(fs::exists(config() / "start.log"));
}

// All three attempts fail here, and the process must carry on as a host. The wait is for the host
// line, which comes after the failure report, so both logs can be read once it has appeared.
TEST_F(WindowBinary, WithoutDisplayReportsOnceAndStaysAHost) {
  ChildProcess program({WENDLOOP_BINARY}, env({{"DISPLAY", ""}, {"TN_RENDERER", "dx"}}));
  ASSERT_TRUE(program.wait_for_line(std::regex("^ohne Fenster: ID "), 90s)) << program.output();
  auto log = file_lines(config() / "start.log");
  // Three failed attempts still make one line, with their errors joined by a vertical bar.
  ASSERT_EQ(log.size(), 1u);
  // The first attempt was the GLES one (TN_RENDERER), the other two OpenGL and GLES.
  EXPECT_TRUE(std::regex_search(log[0], std::regex(R"(Start fehlgeschlagen \(Wendloop 0\.29\.4\): GLES 3: .* \| ohne Hardwarebeschleunigung: OpenGL 3: .* \| DirectX: GLES 3: )")))
      << log[0];
  std::string out = program.output();
  EXPECT_NE(out.find("Wendloop konnte kein Fenster oeffnen."), std::string::npos);
  EXPECT_NE(out.find("    wendloop --install-service"), std::string::npos);
  auto capture = file_lines(config() / "capture.log");
  std::vector<std::string> mine;
  for (const auto& line : capture)
    if (line.find("Anlauf") != std::string::npos || line.find("Fenster") != std::string::npos) mine.push_back(line);
  // Later lines may also mention the window, so only the order of the first four is fixed.
  ASSERT_GE(mine.size(), 4u);
  EXPECT_NE(mine[0].find("zweiter Anlauf"), std::string::npos);
  EXPECT_NE(mine[1].find("dritter Anlauf"), std::string::npos);
  EXPECT_NE(mine[2].find("Oberflaeche geht nicht - laufe als Host ohne Fenster weiter"), std::string::npos);
  EXPECT_NE(mine[3].find("ohne Fenster: ID "), std::string::npos);
  // With no waiting time this asks whether the process has already ended; false means it is still
  // running.
  EXPECT_FALSE(program.wait_exit(0ms));
}

// A deadline of 0 makes the watchdog report before a picture is drawn, while the start itself is
// still under way. The test then follows the loser of that race: the late window has to go away
// without a second report and without ending the process.
TEST_F(WindowBinary, DeadlineZeroGivesOneReportAndTheLateWindowCloses) {
  ChildProcess program({WENDLOOP_BINARY}, env({{"TN_FENSTER_FRIST_SEK", "0"}}));
  ASSERT_TRUE(eventually([&] { return window_shows("Wendloop - Start fehlgeschlagen"); }, 60s)) << program.output();
  auto log = file_lines(config() / "start.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Das Fenster kam auch nach 0 Sekunden nicht hoch (kein Bild gezeichnet)"), std::string::npos);
  std::string box = windows_named("Wendloop - Start fehlgeschlagen");
  // Return dismisses the box; the host line is awaited only after that.
  command_output("DISPLAY=" + server_->display() + " xdotool key --window " + box.substr(0, box.find('\n')) + " Return");
  ASSERT_TRUE(program.wait_for_line(std::regex("^ohne Fenster: ID "), 60s)) << program.output();
  EXPECT_TRUE(eventually([&] { return !window_shows("Wendloop") && !window_shows("Wendloop - Start fehlgeschlagen"); }, 30s));
  // Counted again at the end, because the late window could have added a line after the first
  // count.
  EXPECT_EQ(file_lines(config() / "start.log").size(), 1u);
  EXPECT_FALSE(program.wait_exit(0ms));  // neither thread ended the process
}

// An unmapped window might stop drawing and look like a failed start to the watchdog. With a
// deadline of 2 seconds and a sleep of 6, a report would have had three times the deadline to
// appear.
TEST_F(WindowBinary, HiddenWindowKeepsDrawingSoTheWatchdogStaysQuiet) {
  ChildProcess program({WENDLOOP_BINARY, "--tray"}, env({{"TN_FENSTER_FRIST_SEK", "2"}}));
  // The window exists but is never mapped.
  ASSERT_TRUE(eventually([&] { return window_shows("Wendloop"); }, 60s)) << program.output();
  std::string id = windows_named("Wendloop");
  auto info = command_output("DISPLAY=" + server_->display() + " xwininfo -id " + id.substr(0, id.find('\n')));
  EXPECT_NE(info.find("IsUnMapped"), std::string::npos) << info;
  // Past the deadline (with room for a loaded machine) nothing was reported.
  std::this_thread::sleep_for(6s);
  EXPECT_FALSE(fs::exists(config() / "start.log")) << program.output();
  EXPECT_FALSE(window_shows("Wendloop - Start fehlgeschlagen"));
  EXPECT_FALSE(program.wait_exit(0ms));
}

}  // namespace
}  // namespace wl
