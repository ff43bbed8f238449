// The transfer strip of the real program's window while a console viewer sends it a file through a
// loopback test relay.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "gui/x_commands.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::command_output;
using test::first_output_line;
namespace fs = std::filesystem;

// Runs the built program on a test X server, has a second instance of it send a 3 MiB file through
// a loopback relay, and judges the result from screen pixels, the viewer's exit code and the
// received file's size. SetUp provides the X server and the relay; open_window must come next,
// because it fills in the window ID, the window origin, the painter and the host ID that the pixel
// reads, the click and the viewer's command line use. The processes run on their own time, so
// visible states are polled with a time bound instead of being checked once.
constexpr int kWidth = 1100, kHeight = 720;

// Compares each colour channel on its own and ignores alpha. Tolerance 0 asks for the exact
// colour; 14 around a red of 120 accepts 106 to 134.
bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The condition is tested before the clock, so it runs at least once even with a zero bound. A
// slow condition can overrun the bound, as time is looked at only between calls.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(30ms);
  }
  return true;
}

class StripRoad : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1280, .height = 800}, &why);
    // A skip in SetUp also keeps the test body from running, so nothing below meets a null server_
    // or relay_.
    if (!server_) GTEST_SKIP() << why;
    relay_ = std::make_unique<test::TestRelay>();
    url_ = relay_->url();
  }
  // Window and viewer share the display and the relay but get different homes, which keeps their
  // configuration, registry and downloads apart.
  std::map<std::string, std::string> env(const fs::path& home) {
    return {{"DISPLAY", server_->display()},   {"TN_RELAY", url_},
            {"TN_ALLOW_INSECURE_RELAY", "1"},  {"TN_CONFIG", (home / "cfg").string()},
            {"HOME", home.string()},           {"TN_STUN", ""},
            {"TN_LOKAL_PROBE", "127.0.0.1:9"}, {"TN_PROBE_ZIELE", "127.0.0.1:9"},
            {"TN_NOP2P", "1"},                 {"TN_PASSWORD", "strip-pw"},
            {"TN_REGISTRY_DIR", (home / "registry").string()},
            {"ProgramData", (home / "programdata").string()},
            {"TN_FENSTER_FRIST_SEK", "600"}};
  }
  // Starts the window, finds it and waits for its ID at the relay.
  void open_window() {
    window_ = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY}, env(dir_ / "window"));
    ASSERT_TRUE(eventually([&] { return !xdotool("search --name '^Wendloop$'").empty(); }, 60s)) << window_->output();
    id_window_ = xdotool("search --name '^Wendloop$'");
    auto geometry = command_output("DISPLAY=" + server_->display() + " xdotool getwindowgeometry --shell " + id_window_);
    // Starts reading at "X=" because xdotool prints a WINDOW line before it. The origin turns
    // window coordinates into the screen coordinates that the painter reads.
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &x0_, &y0_);
    painter_ = std::make_unique<test::XPainter>(server_->display());
    ASSERT_TRUE(eventually([&] { return !relay_->online_hosts().empty(); }, 60s)) << window_->output();
    // The viewer is started only after this, so the first host at the relay is this window.
    host_id_ = relay_->online_hosts().begin()->first;
  }
  std::string xdotool(const std::string& arguments) {
    return first_output_line("DISPLAY=" + server_->display() + " xdotool " + arguments + " 2>/dev/null");
  }
  std::vector<Rgba> area(int x, int y, int w, int h) {
    auto bgra = painter_->read_bgra({x0_ + x, y0_ + y, static_cast<unsigned>(w), static_cast<unsigned>(h)});
    std::vector<Rgba> out;
    // The painter delivers blue first; the channels are swapped here and alpha is fixed at 255.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) out.push_back({bgra[i + 2], bgra[i + 1], bgra[i], 255});
    return out;
  }
  Rgba pixel(int x, int y) { return area(x, y, 1, 1)[0]; }
  bool any_near(int x, int y, int w, int h, Rgba colour, int tolerance) {
    for (const Rgba& c : area(x, y, w, h)) {
      if (near(c, colour, tolerance)) return true;
    }
    return false;
  }

  // Members are destroyed from the bottom up: the painter and the window process go before the
  // relay and the X server they use, and the directory goes last.
  test::TempDir dir_;
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<test::TestRelay> relay_;
  std::string url_;
  std::unique_ptr<ChildProcess> window_;
  std::string id_window_, host_id_;
  int x0_ = 0, y0_ = 0;
  std::unique_ptr<test::XPainter> painter_;
};

TEST_F(StripRoad, ConsoleViewerFileShowsProgressThenFertigAndClears) {
  open_window();
  Theme theme = theme_for(Appearance{});
  const int bottom = kHeight - 4, right = kWidth - 6;
  // The corner must show the plain background first. Otherwise the later wait for the panel colour
  // would not prove that the strip came up.
  ASSERT_TRUE(eventually([&] { return near(pixel(right, bottom), theme.bg, 0); }, 30s));

  auto source = dir_ / "drei.bin";
  {
    std::mt19937_64 random(7);
    std::string data(3 * 1024 * 1024, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the viewer starts.
    std::ofstream(source, std::ios::binary) << data;
  }
  relay_->set_forward_rate(1024 * 1024);  // about three seconds: the running row stays visible
  ChildProcess viewer({WENDLOOP_BINARY, "--connect", host_id_, "strip-pw", "0", "--sendfile", source.string()},
                      env(dir_ / "viewer"));
  // The strip comes up with an incoming row whose bar fills in the accent colour.
  ASSERT_TRUE(eventually([&] { return near(pixel(right, bottom), theme.panel, 0); }, 60s)) << viewer.output();
  // Climbs from the corner while the pixel above still has the panel colour, which makes top the
  // strip's upper edge. The walk ends at half the window height at the latest.
  int top = bottom;
  while (top > kHeight / 2 && near(pixel(right, top - 1), theme.panel, 0)) --top;
  EXPECT_TRUE(eventually([&] { return any_near(0, top, 400, bottom - top, theme.accent, 6); }, 60s));
  // Then "fertig" in its green.
  EXPECT_TRUE(eventually([&] { return any_near(0, top, 400, bottom - top, Rgba{120, 220, 120, 255}, 14); }, 90s))
      << viewer.output();
  EXPECT_EQ(viewer.wait_exit(60s), 0) << viewer.output();
  // The path lies below the window's HOME, not the viewer's. Only the length is compared, not the
  // bytes.
  EXPECT_EQ(fs::file_size(dir_ / "window/Downloads/Wendloop/drei.bin"), 3u * 1024 * 1024);

  // "Liste leeren": the second run of button fill in the strip's header row.
  Rgba button = composite_over(style_visuals(theme, 10).rest.weak_fill, theme.panel);
  // -1 stands for "not found" and also ends the row scan once a position is set.
  int click_x = -1, click_y = -1;
  for (int y = top + 4; y < top + 30 && click_x < 0; ++y) {
    std::vector<std::pair<int, int>> runs;
    auto line = area(0, y, kWidth, 1);
    for (int x = 0; x < kWidth; ++x) {
      if (!near(line[x], button, 1)) continue;
      // Bridges gaps of up to two differing pixels: a run ending at 100 takes in 103, while 104
      // opens a new run.
      if (!runs.empty() && x - runs.back().second <= 3) runs.back().second = x;
      else runs.push_back({x, x});
    }
    // Drops narrow matches: a run from 10 to 39 goes, one from 10 to 40 stays.
    std::erase_if(runs, [](auto r) { return r.second - r.first < 30; });
    if (runs.size() >= 2) click_x = (runs[1].first + runs[1].second) / 2, click_y = y;
  }
  ASSERT_GE(click_x, 0);
  // The position is relative to the window, so the origin is not added here as it is in area.
  xdotool("mousemove --window " + id_window_ + " " + std::to_string(click_x) + " " + std::to_string(click_y));
  xdotool("click 1");
  EXPECT_TRUE(eventually([&] { return near(pixel(right, bottom), theme.bg, 0); }, 30s));
}

}  // namespace
}  // namespace wl
