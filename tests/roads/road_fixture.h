#pragma once
// Two real `wendloop` processes with their home windows, each on a private X server of its own with
// its own data folders, both on one loopback test relay: the road a person takes from one home
// window to the other. The reached side's screen (A's by default) carries a painted pattern.
//
// The program's windows report no widget positions to another process, so the positions come from
// a twin: the same home window drawn in this process at the same size and in the same state
// (WindowHarness), whose widgets report their rectangles. Clicks on the real windows land there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets.h"
#include "shared/host_state.h"
#include "support/window_harness.h"
#include "theme/theme.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::test {

inline constexpr std::uint32_t kPatternRed = 0xd02020, kPatternGreen = 0x20c040;
inline constexpr unsigned kScreenWidth = 1600, kScreenHeight = 1000;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// One device: its X server, its program and what the test learned about it.
struct Side {
  std::string name;  // its folder and its part of a failure report
  std::string password;
  std::filesystem::path folder;
  std::unique_ptr<XServer> x;
  std::unique_ptr<XPainter> painter;
  std::unique_ptr<ChildProcess> program;
  std::string id;  // as the relay gave it
  Geometry home;   // the home window on its screen

  std::string xdotool(const std::string& arguments) const;
  std::string clipboard() const;
  void set_clipboard(const std::string& text) const;
  // A click where the twin laid the widget out, or at a point of the screen.
  void click(const WidgetRect& rect) const;
  void click_at(int x, int y) const;
  void type(const std::string& text) const;
  std::vector<std::uint8_t> pixels(const WidgetRect& rect) const;  // home window coordinates, BGRA
  std::optional<unsigned long> window_named(const std::string& title) const;
  Geometry geometry(unsigned long window) const;
  std::filesystem::path downloads() const { return folder / "Downloads" / "Wendloop"; }
  // With WENDLOOP_SHOTS set to a folder, keeps a picture of the whole screen there.
  void save_screen(const std::string& file) const;
  std::size_t threads() const;
  std::size_t descriptors() const;
  std::size_t resident_kib() const;  // the program's resident memory
  std::pair<int, int> pointer() const;
  void raise(unsigned long window) const;
};

// Where the home window's widgets are, learned from the twin.
struct HomeLayout {
  std::map<std::string, WidgetRect> rects;
  const WidgetRect& at(const std::string& name) const;
};

// The strip's "fertig": a fixed green, not one of the theme's.
inline constexpr Rgba kTransferFinished{120, 220, 120, 255};

// Every pixel as the first: nothing drawn there.
bool blank(const std::vector<std::uint8_t>& bgra);
// Where the home window's status line shows: under the cards, left of the control column, a part
// of the window that is empty otherwise.
WidgetRect status_line_area(const HomeLayout& layout, const Side& side);
class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Both X servers and programs through this relay; the reached side's screen carries the pattern,
  // right of and below its home window.
  void start_road(std::unique_ptr<TestRelay> relay, Side& reached);
  // The host state a twin of the side's home window draws: its ID, password and a ready relay.
  std::shared_ptr<SharedHostState> twin_host_state(const Side& side) const;
  // A twin window of the side's home window size, every frame drawn in full.
  static WindowHarnessOptions twin_options(const Side& side, const std::string& title);

  // Starts the program with its home window and waits until it registered and its window is mapped.
  void start_side(Side& side);
  // The home layout of a side as its window shows it now (its ID and password).
  HomeLayout learn_layout(const Side& side);

  // Where the side's home window lists one transfer in its strip at the bottom.
  WidgetRect learn_transfer_rows(const Side& side);

  // B's home window: the partner's ID (and password when given) typed, then the button clicked.
  void connect_from_home(const std::string& id, const std::optional<std::string>& password);
  // B's session window showing A, once A's pattern is in its pixels.
  std::optional<unsigned long> wait_for_session_window();
  // Red and green pixels of A's pattern seen in B's session window.
  bool pattern_shown(unsigned long window);
  // The toolbar's first button, "Trennen".
  void click_disconnect(unsigned long window);
  std::string session_title() const;

  TempDir root_;
  ScopedEnv env_;
  std::unique_ptr<TestRelay> relay_;
  std::map<std::string, std::string> common_;
  Side a_{.name = "Rechner-A", .password = "strasse-a-pw"};
  Side b_{.name = "Rechner-B", .password = "strasse-b-pw"};
  std::optional<HomeLayout> layout_a_, layout_b_;
};

// Red and green pixels of the pattern, each on a fiftieth of the side's screen area or more.
bool pattern_in(const Side& viewer, const Geometry& area);

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));
bool near_bgra(const std::uint8_t* bgra, std::uint32_t rgb, int tolerance = 40);
// Any pixel of the BGRA rows near the colour.
bool shows_colour(const std::vector<std::uint8_t>& bgra, Rgba colour);

}  // namespace wl::test
