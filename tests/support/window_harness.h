#pragma once
#include <gtest/gtest.h>

// The program's home window in a real window under a private X server, driven as a person drives
// it: xdotool moves, clicks and types, pixels are read back from the server, the clipboard with xclip.
//
//   test::WindowHarness window({.title = "Wendloop Einstellungen", .width = 1200, .height = 800});
//   if (!window.ready()) GTEST_SKIP() << window.why();
//   window.run(shared, [&] {                        // shared: the SharedHost the App is built on
//     ASSERT_TRUE(window.click("nav:set.look"));    // a widget by the name it reports (note_widget)
//     EXPECT_TRUE(window.eventually([&] { return window.read<int>([](App& a) { return a.x; }) == 5; }));
//     EXPECT_TRUE(near(window.pixel(10, 20), theme.bg));  // window coordinates
//   });
//
// run() opens the window on the calling thread with a fresh wl::App and calls the probe on a second
// thread; the window closes when the probe returns. The members that drive or read the window are
// for the probe's thread; start_headless_host may come before run().
// run() may be called again (a restart): each run builds a new App and a new window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/widgets.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "theme/theme.h"

namespace wl::test {

struct WindowBridge;  // what the probe and the window thread share

struct WindowHarnessOptions {
  std::string title = "Wendloop Test";  // unique on the server: the window is found by it
  int width = 1100;
  int height = 720;
  std::uint32_t screen_width = 1400;
  std::uint32_t screen_height = 900;
  std::string ini_path;  // empty: the window keeps no ini file
  // Each frame draws only the home frame, or runs the App's whole update (dialogs, session window,
  // polling of the account and the setup inbox).
  bool full_update = false;
  std::chrono::milliseconds bound = std::chrono::seconds(40);  // eventually()'s default patience
  bool window_manager = false;  // openbox on the server (see XServerOptions)
};

// The program started as `--headless` host beside the window, on the same X server.
struct HeadlessHost {
  std::unique_ptr<ChildProcess> process;
  std::string id;  // the ID it registered under; empty (and a test failure) when it never did
};

// The overrides that keep the program on a loopback test relay: no STUN server, no direct path,
// the network probes aimed at a closed loopback port. For the test process and headless hosts alike.
std::map<std::string, std::string> loopback_relay_env(const std::string& relay_url);

// Colour distance per channel.
bool near(Rgba a, Rgba b, int tolerance = 12);

class WindowHarness {
 public:
  // Starts the X server and points this process's DISPLAY at it; ready() is false without one.
  explicit WindowHarness(WindowHarnessOptions options = {});
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  bool ready() const { return server_ != nullptr; }
  const std::string& why() const { return why_; }
  const std::string& display() const;  // ":N", for programs the test starts beside the window
  WindowHarnessOptions& options() { return options_; }  // change between runs (size, draw mode)

  // Starts the program as a headless host with its own folders below `folder` (config, HOME,
  // registry, ProgramData) and `env` on top (relay overrides, TN_PASSWORD); waits up to 60 s for its ID.
  HeadlessHost start_headless_host(const std::filesystem::path& folder, std::map<std::string, std::string> env);

  // `prepare` runs on the new App before its first frame. A window that cannot open fails the test.
  void run(const SharedHost& shared, const std::function<void()>& probe,
           const std::function<void(wl::App&)>& prepare = {});

  // Runs on the window thread between two frames; returns once it ran (or the bound passed).
  void on_window(std::function<void(wl::App&)> command);
  // A value read on the window thread, e.g. read<Page>([](wl::App& app) { return app.page; }).
  template <class T>
  T read(const std::function<T(wl::App&)>& reader) {
    T value{};
    on_window([&](wl::App& app) { value = reader(app); });
    return value;
  }

  // Polls every 20 ms until the condition holds or the bound passes: the window draws at its own
  // pace while other builds load the machine.
  bool eventually(const std::function<bool()>& condition, std::optional<std::chrono::milliseconds> bound = {});

  // The named widget's rectangle of the latest frame, waiting for a frame that lays it out.
  std::optional<WidgetRect> rect(const std::string& name, std::optional<std::chrono::milliseconds> bound = {});
  bool click(const std::string& name);         // on the widget's middle; false when it never showed
  bool double_click(const std::string& name);
  void click_on(const WidgetRect& rect);
  void click_at(int x, int y);
  void move_to(int x, int y);
  void type(const std::string& text);          // xdotool type, 30 ms a key
  void key(const std::string& keys);           // xdotool key names, e.g. "Return" or "ctrl+a"
  std::string xdotool(const std::string& arguments);  // its first output line
  std::string command_on_display(const std::string& command);  // whole output, DISPLAY set
  std::string clipboard();

  Rgba pixel(int x, int y);
  std::vector<Rgba> row(int x, int y, int width);
  std::vector<std::uint8_t> bgra(int x, int y, unsigned width, unsigned height);  // rows of BGRA
  const std::string& window_id() const { return window_; }
  // With WENDLOOP_SHOTS set to a folder, keeps a picture of the window there under this name.
  void save_screenshot(const std::string& name);

 private:
  void locate_window();

  WindowHarnessOptions options_;
  std::string why_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<WindowBridge> bridge_;
  std::unique_ptr<XPainter> painter_;
  std::string window_;
  int origin_x_ = 0, origin_y_ = 0;
};

// A window test beside a headless host of the program, both on one loopback test relay: this process
// gets the relay overrides and folders below root_/"window", the SharedHost points at the relay.
//
//   class MyWindow : public test::RelayWindowTest {
//    protected:
//     MyWindow() : RelayWindowTest({.title = "Wendloop Mein Test"}) {}
//   };
//   TEST_F(MyWindow, X) { start_host("pw"); window_.run(shared_, [&] { ... }); }
class RelayWindowTest : public ::testing::Test {
 protected:
  explicit RelayWindowTest(WindowHarnessOptions options) : window_(std::move(options)) {}
  void SetUp() override;
  // The partner: a headless host with its folders below root_/"host" and this session password.
  void start_host(const std::string& password);

  WindowHarness window_;
  std::unique_ptr<TestRelay> relay_;
  std::map<std::string, std::string> common_;  // the relay overrides, for programs the test starts
  TempDir root_;
  ScopedEnv env_;
  SharedHost shared_;
  HeadlessHost host_;
};

}  // namespace wl::test
