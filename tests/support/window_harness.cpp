/*
 * Runs the home window on the calling thread while a probe thread drives it through xdotool and
 * reads pixels back from the X server. The threads meet in WindowBridge: on_window queues a
 * command, FrameHook::update runs the queue, draws a frame and then publishes the widget
 * rectangles and the number of commands run, and the probe polls for both through eventually.
 * Within run(), locate_window comes before the probe, because clicks need the window id and pixel
 * reads need the origin and the painter. RelayWindowTest puts a loopback relay and a headless
 * partner beside the window.
 */
#include "support/window_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "app/home_frame.h"
#include "app/meet_demo.h"
#include "gui/x_commands.h"
#include "platform/gui/gui_window.h"
#include "shared/runtime.h"

namespace wl::test {

using namespace std::chrono_literals;

std::map<std::string, std::string> loopback_relay_env(const std::string& relay_url) {
  return {{"TN_RELAY", relay_url},           {"TN_ALLOW_INSECURE_RELAY", "1"}, {"TN_STUN", ""},
          {"TN_NOP2P", "1"},                 {"TN_LOKAL_PROBE", "127.0.0.1:9"}, {"TN_PROBE_ZIELE", "127.0.0.1:9"}};
}

// The tolerance is inclusive and alpha is ignored: with 12, a red of 100 matches 112 but not 113.
bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// What the probe hands to the window thread and reads back from it.
struct WindowBridge {
  // Guards commands, executed and rects; done is atomic and read without it.
  std::mutex mutex;
  std::vector<std::function<void(wl::App&)>> commands;
  // Total over all runs, not reset by run(); on_window computes its target from it.
  std::uint64_t executed = 0;
  std::map<std::string, WidgetRect> rects;
  std::atomic<bool> done{false};
};

namespace {

// The window side: runs the queued commands, then draws a frame and keeps the rectangles the
// widgets reported in it.
class FrameHook : public gui::App {
 public:
  FrameHook(std::unique_ptr<wl::App> app, bool full_update, WindowBridge& bridge)
      : app_(std::move(app)), full_update_(full_update), bridge_(bridge) {}

  void update(gui::Frame& frame) override {
    std::vector<std::function<void(wl::App&)>> pending;
    {
      std::lock_guard lock(bridge_.mutex);
      // Takes the whole queue in one step so the commands run without the lock, and the probe can
      // go on queueing or reading rectangles meanwhile.
      pending.swap(bridge_.commands);
    }
    // Runs in queue order and before drawing, so this frame already shows what the commands
    // changed.
    for (auto& command : pending) command(*app_);
    std::map<std::string, WidgetRect> seen;
    // The observer writes into the local map, so it has to be removed before this function
    // returns.
    set_widget_observer([&](std::string_view name, WidgetRect rect) { seen[std::string(name)] = rect; });
    if (full_update_) {
      app_->update(frame);
    } else {
      draw_home_frame(*app_, frame);
    }
    set_widget_observer(nullptr);
    {
      std::lock_guard lock(bridge_.mutex);
      // Counted after drawing and under the same lock as the rectangles: when on_window sees its
      // command as run, rect() already finds the layout of the frame that followed it.
      bridge_.executed += pending.size();
      // Replaces the whole map, so a widget that was not laid out in this frame is no longer
      // found.
      bridge_.rects = std::move(seen);
    }
    // Keeps frames coming without any input; otherwise a queued command or the done flag could
    // wait for the next event.
    frame.request_repaint_after(15ms);
    if (bridge_.done) frame.close();
  }

 private:
  std::unique_ptr<wl::App> app_;
  bool full_update_;
  WindowBridge& bridge_;
};

// Single quotes for the shell.
std::string quoted(const std::string& text) {
  // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

WindowHarness::WindowHarness(WindowHarnessOptions options)
    : options_(std::move(options)), bridge_(std::make_unique<WindowBridge>()) {
  // On failure server_ stays null, which is what ready() tests, and why_ receives the reason.
  server_ = XServer::start(
      {.width = options_.screen_width, .height = options_.screen_height, .window_manager = options_.window_manager},
      &why_);
  if (server_) server_->use_for_process();
}

// Defined here because destroying the unique_ptr needs the complete WindowBridge, which the header
// only declares.
WindowHarness::~WindowHarness() = default;

const std::string& WindowHarness::display() const { return server_->display(); }

HeadlessHost WindowHarness::start_headless_host(const std::filesystem::path& folder,
                                               std::map<std::string, std::string> env) {
  // These folder entries and DISPLAY replace values of the same name in the env passed in.
  for (const char* name : {"TN_CONFIG", "HOME"}) env[name] = folder.string();
  env["TN_REGISTRY_DIR"] = (folder / "registry").string();
  env["ProgramData"] = (folder / "programdata").string();
  env["DISPLAY"] = server_->display();
  HeadlessHost host;
  host.process = std::make_unique<ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
  // The first capture group is the ID, 9 or 10 digits between "ID " and " | " at the start of a
  // line.
  auto id = host.process->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 60s);
  if (id) {
    host.id = (*id)[1];
  } else {
    ADD_FAILURE() << "the headless host gave no ID:\n" << host.process->output();
  }
  return host;
}

void WindowHarness::run(const SharedHost& shared, const std::function<void()>& probe,
                        const std::function<void(wl::App&)>& prepare) {
  // Still true from an earlier run; left so, the new window would close after its first frame.
  bridge_->done = false;
  {
    std::lock_guard lock(bridge_->mutex);
    // Rectangles and commands of an earlier run must not reach the new App: a stale rectangle
    // would send a click to a place the new window has not laid out yet.
    bridge_->rects.clear();
    bridge_->commands.clear();
  }
  std::thread prober;
  gui::WindowOptions window;
  window.title = options_.title;
  window.width = options_.width;
  window.height = options_.height;
  window.ini_path = options_.ini_path;
  auto result = gui::run_native_window(
      window, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
      [&](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
        install_fonts(root);
        connect_meet_look(root);  // as the program does: the meeting window's icons and fonts
        auto app = std::make_unique<wl::App>(shared, false, std::nullopt);
        // Runs before the probe thread exists, so it can change the App without going through
        // on_window.
        if (prepare) prepare(*app);
        // Starts while the window is still being set up. Commands queued before the first frame
        // simply wait for it.
        prober = std::thread([&] {
          locate_window();
          probe();
          // Set when the probe returns, also after a failed ASSERT inside it, so the window closes
          // then too.
          bridge_->done = true;
        });
        return std::unique_ptr<gui::App>(new FrameHook(std::move(app), options_.full_update, *bridge_));
      });
  // Not joinable when the callback was never reached. Otherwise the join is needed before
  // returning, because the thread uses probe by reference and destroying a joinable std::thread
  // terminates the process.
  if (prober.joinable()) prober.join();
  EXPECT_TRUE(result) << result.error_text();
}

void WindowHarness::locate_window() {
  // --sync waits until a matching window exists, and the anchors keep longer titles that contain
  // this one from matching.
  window_ = xdotool("search --sync --name " + quoted("^" + options_.title + "$") + " | head -1");
  auto geometry = command_on_display("xdotool getwindowgeometry --shell " + window_);
  auto at = geometry.find("X=");
  // Reads the "X=100" and "Y=50" lines as the window's origin on the screen. bgra adds it, so
  // window point (10, 20) is then read at screen point (110, 70).
  if (at != std::string::npos) std::sscanf(geometry.c_str() + at, "X=%d\nY=%d", &origin_x_, &origin_y_);
  painter_ = std::make_unique<XPainter>(server_->display());
}

void WindowHarness::on_window(std::function<void(wl::App&)> command) {
  std::uint64_t target;
  {
    std::lock_guard lock(bridge_->mutex);
    bridge_->commands.push_back(std::move(command));
    // With 5 commands run and this one alone in the queue the target is 6. Read under the lock
    // that guards both numbers, so they belong together.
    target = bridge_->executed + bridge_->commands.size();
  }
  eventually([&] {
    std::lock_guard lock(bridge_->mutex);
    return bridge_->executed >= target;
  });
}

// Checks the condition before the clock, so it is tested at least once even with a bound of zero.
// It runs on the caller's thread.
bool WindowHarness::eventually(const std::function<bool()>& condition,
                               std::optional<std::chrono::milliseconds> bound) {
  auto until = std::chrono::steady_clock::now() + bound.value_or(options_.bound);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<WidgetRect> WindowHarness::rect(const std::string& name,
                                              std::optional<std::chrono::milliseconds> bound) {
  std::optional<WidgetRect> found;
  eventually([&] {
    std::lock_guard lock(bridge_->mutex);
    auto at = bridge_->rects.find(name);
    if (at != bridge_->rects.end()) found = at->second;
    return found.has_value();
  }, bound);
  return found;
}

void WindowHarness::move_to(int x, int y) {
  xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
}

void WindowHarness::click_at(int x, int y) {
  move_to(x, y);
  xdotool("click 1");
}

void WindowHarness::click_on(const WidgetRect& r) {
  // Halves are cut off: edges 10 and 31 give 20.
  click_at(static_cast<int>((r.x0 + r.x1) / 2), static_cast<int>((r.y0 + r.y1) / 2));
}

bool WindowHarness::click(const std::string& name) {
  auto r = rect(name);
  if (r) click_on(*r);
  return r.has_value();
}

bool WindowHarness::double_click(const std::string& name) {
  auto r = rect(name);
  if (!r) return false;
  move_to(static_cast<int>((r->x0 + r->x1) / 2), static_cast<int>((r->y0 + r->y1) / 2));
  xdotool("click --repeat 2 --delay 80 1");
  return true;
}

void WindowHarness::type(const std::string& text) { xdotool("type --delay 30 " + quoted(text)); }

// Passed to the shell unquoted, so several key names separated by spaces are sent one after the
// other.
void WindowHarness::key(const std::string& keys) { xdotool("key --delay 40 " + keys); }

std::string WindowHarness::xdotool(const std::string& arguments) {
  return first_output_line("DISPLAY=" + server_->display() + " xdotool " + arguments);
}

std::string WindowHarness::command_on_display(const std::string& command) {
  return command_output("DISPLAY=" + server_->display() + " " + command);
}

std::string WindowHarness::clipboard() { return command_on_display("xclip -o -selection clipboard 2>/dev/null"); }

std::vector<std::uint8_t> WindowHarness::bgra(int x, int y, unsigned width, unsigned height) {
  return painter_->read_bgra({origin_x_ + x, origin_y_ + y, width, height});
}

Rgba WindowHarness::pixel(int x, int y) {
  auto c = bgra(x, y, 1, 1);
  // The server's bytes come as blue, green, red; alpha is set to opaque.
  return {c[2], c[1], c[0], 255};
}

std::vector<Rgba> WindowHarness::row(int x, int y, int width) {
  auto c = bgra(x, y, static_cast<unsigned>(width), 1);
  std::vector<Rgba> out;
  // Stops before an incomplete pixel, and an empty read gives an empty row.
  for (std::size_t i = 0; i + 3 < c.size(); i += 4) out.push_back({c[i + 2], c[i + 1], c[i], 255});
  return out;
}

void WindowHarness::save_screenshot(const std::string& name) {
  const char* folder = std::getenv("WENDLOOP_SHOTS");
  if (!folder) return;
  // Grabs the screen area at the window's located origin, so whatever lies on top of the window is
  // in the picture too. ffmpeg's result is ignored, so a failed grab does not fail the test.
  std::string command = "ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(options_.width) + "x" +
                        std::to_string(options_.height) + " -i " + server_->display() + "+" +
                        std::to_string(origin_x_) + "," + std::to_string(origin_y_) + " -frames:v 1 " + folder +
                        "/" + name;
  (void)std::system(command.c_str());
}

void RelayWindowTest::SetUp() {
  // Skipping returns from SetUp before the relay starts, and the test body does not run.
  if (!window_.ready()) GTEST_SKIP() << window_.why();
  relay_ = std::make_unique<TestRelay>();
  common_ = loopback_relay_env(relay_->url());
  for (auto& [key, value] : common_) env_.set(key, value);
  env_.set("TN_CONFIG", (root_ / "window").string());
  env_.set("TN_REGISTRY_DIR", (root_ / "window" / "registry").string());
  shared_ = std::make_shared<SharedHostState>();
  shared_->relay_url = relay_->url();
  install_process_runtime();  // the window's viewer and host sessions run there
}

void RelayWindowTest::start_host(const std::string& password) {
  // A copy, so the password stays out of common_ and of this process's own environment.
  auto env = common_;
  env["TN_PASSWORD"] = password;
  host_ = window_.start_headless_host(root_ / "host", env);
}

}  // namespace wl::test
