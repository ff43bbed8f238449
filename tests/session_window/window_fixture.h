#pragma once
// The program's window state drawn in a real window on a private X server, as the program draws it,
// with the relay stand-in on loopback: tests click where the window laid its widgets out (their
// rectangles of the last frame, in the coordinates of the native window they were drawn in) and run
// commands on the window thread between frames.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/widgets.h"
#include "gui/x_commands.h"
#include "platform/gui/gui_window.h"
#include "shared/runtime.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "app/session_window.h"

namespace wl::test {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

inline bool near_rgb(const std::vector<std::uint8_t>& bgra, Rgba colour, int tolerance = 40) {
  return bgra.size() >= 4 && std::abs(bgra[2] - colour.r) <= tolerance && std::abs(bgra[1] - colour.g) <= tolerance &&
         std::abs(bgra[0] - colour.b) <= tolerance;
}

class WindowFixture : public ::testing::Test {
 protected:
  static constexpr char kTitle[] = "Wendloop Testfenster";

  void SetUp() override {
    std::string why;
    server_ = XServer::start(window_screen_, &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    common_ = {{"TN_RELAY", relay_.url()},          {"TN_ALLOW_INSECURE_RELAY", "1"},
               {"TN_STUN", ""},                     {"TN_NOP2P", "1"},
               {"TN_LOKAL_PROBE", "127.0.0.1:9"},   {"TN_PROBE_ZIELE", "127.0.0.1:9"}};
    for (auto& [key, value] : common_) env_.set(key, value);
    env_.set("TN_CONFIG", (root_ / "window").string());
    env_.set("TN_REGISTRY_DIR", (root_ / "window" / "registry").string());
    if (!process_runtime_installed()) install_process_runtime();
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = relay_.url();
    shared_->device_name.set("Testfensterrechner");
    shared_->session_password.set("eigenes-pw-unbekannt");
    shared_->download_folder.set(root_ / "window_downloads");
  }

  // The program as another device on this machine: its own folders, machine identity and name.
  std::unique_ptr<ChildProcess> start_program(const std::string& side, std::vector<std::string> arguments,
                                              std::map<std::string, std::string> extra = {}) {
    auto env = common_;
    const auto folder = root_ / side;
    std::filesystem::create_directories(folder);
    for (const char* name : {"TN_CONFIG", "HOME", "USERPROFILE", "TN_REGISTRY_DIR", "ProgramData"})
      env[name] = folder.string();
    std::ofstream(folder / "machine_id") << std::string(30, side[0]) << "01\n";
    env["TN_MACHINE_ID_FILE"] = (folder / "machine_id").string();
    env["DISPLAY"] = server_->display();
    for (auto& [key, value] : extra) env[key] = value;
    arguments.insert(arguments.begin(), WENDLOOP_BINARY);
    return std::make_unique<ChildProcess>(std::move(arguments), env);
  }

  // Runs the window until the probe returns; the probe runs on its own thread.
  void run(const std::function<void()>& probe) {
    std::thread prober;
    gui::WindowOptions options;
    options.title = kTitle;
    options.width = 1000;
    options.height = 700;
    auto result = gui::run_native_window(
        options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
        [&](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
          install_fonts(root);
          auto app = std::make_unique<wl::App>(shared_, false, std::nullopt);
          prober = std::thread([&] {
            window_ = xdotool(std::string("search --sync --name '^") + kTitle + "$' | head -1");
            painter_ = std::make_unique<XPainter>(server_->display());
            origin_ = window_origin(window_);
            probe();
            done_ = true;
          });
          return std::unique_ptr<gui::App>(new Recording(std::move(app), *this));
        });
    if (prober.joinable()) prober.join();
    ASSERT_TRUE(result) << result.error_text();
  }

  std::string xdotool(const std::string& arguments) {
    return first_output_line("DISPLAY=" + server_->display() + " xdotool " + arguments);
  }

  std::pair<int, int> window_origin(const std::string& window) {
    auto geometry = command_output("DISPLAY=" + server_->display() + " xdotool getwindowgeometry --shell " + window);
    int x = 0, y = 0;
    if (auto at = geometry.find("X="); at != std::string::npos) std::sscanf(geometry.c_str() + at, "X=%d\nY=%d", &x, &y);
    return {x, y};
  }

  std::optional<WidgetRect> rect(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = rects_.find(name);
    if (it == rects_.end()) return std::nullopt;
    return it->second;
  }

  // The names of the widgets of the latest frame that begin with this prefix.
  std::vector<std::string> widgets_starting(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, r] : rects_)
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    return names;
  }

  // The named widget's rectangle once two frames laid it out in the same place. A pop-up lays its
  // entries out hidden for one frame, somewhere else, before it places and shows them there.
  std::optional<WidgetRect> settled_rect(const std::string& name, std::chrono::milliseconds timeout = 20s) {
    std::optional<WidgetRect> seen, settled;
    std::uint64_t seen_frame = 0;
    eventually([&] {
      std::lock_guard lock(mutex_);
      if (frames_ == seen_frame) return false;
      auto it = rects_.find(name);
      const std::optional<WidgetRect> now = it == rects_.end() ? std::nullopt : std::optional(it->second);
      if (now && seen && now->x0 == seen->x0 && now->y0 == seen->y0 && now->x1 == seen->x1 && now->y1 == seen->y1)
        settled = now;
      seen = now;
      seen_frame = frames_;
      return settled.has_value();
    }, timeout);
    return settled;
  }

  // A click on the middle of the named widget of the native window whose origin is given.
  bool click(const std::string& name, std::pair<int, int> origin) {
    const std::optional<WidgetRect> r = settled_rect(name);
    if (!r) return false;
    const int x = origin.first + int((r->x0 + r->x1) / 2), y = origin.second + int((r->y0 + r->y1) / 2);
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
    // The pointer is seen over the widget in a frame of its own before the button goes down.
    on_window([](wl::App&) {});
    on_window([](wl::App&) {});
    xdotool("mousedown 1");
    on_window([](wl::App&) {});
    xdotool("mouseup 1");
    return true;
  }

  std::vector<std::uint8_t> pixels(const WidgetRect& r, std::pair<int, int> origin) {
    return painter_->read_bgra({origin.first + int(r.x0), origin.second + int(r.y0), unsigned(std::max(1.0f, r.x1 - r.x0)),
                                unsigned(std::max(1.0f, r.y1 - r.y0))});
  }

  // Runs the command on the window thread before the next frame and waits until it ran.
  void on_window(std::function<void(wl::App&)> command) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(mutex_);
      commands_.push_back([ran, command = std::move(command)](wl::App& app) {
        command(app);
        *ran = true;
      });
    }
    EXPECT_TRUE(eventually([&] { return ran->load(); })) << "das Fenster zeichnet nicht mehr";
  }

  XServerOptions window_screen_{.width = 1400, .height = 900};  // set before SetUp runs
  TestRelay relay_;
  std::unique_ptr<XServer> server_;
  std::map<std::string, std::string> common_;
  TempDir root_;
  ScopedEnv env_;
  SharedHost shared_;
  std::string window_;
  std::pair<int, int> origin_;
  std::unique_ptr<XPainter> painter_;

 private:
  class Recording : public gui::App {
   public:
    Recording(std::unique_ptr<wl::App> app, WindowFixture& fixture) : app_(std::move(app)), fixture_(fixture) {}
    void update(gui::Frame& frame) override {
      std::vector<std::function<void(wl::App&)>> pending;
      {
        std::lock_guard lock(fixture_.mutex_);
        pending.swap(fixture_.commands_);
      }
      for (auto& command : pending) command(*app_);
      std::map<std::string, WidgetRect> seen;
      set_widget_observer([&](std::string_view name, WidgetRect rect) { seen[std::string(name)] = rect; });
      app_->update(frame);
      set_widget_observer(nullptr);
      {
        std::lock_guard lock(fixture_.mutex_);
        fixture_.rects_ = std::move(seen);
        ++fixture_.frames_;
      }
      if (fixture_.done_) frame.close();
    }

   private:
    std::unique_ptr<wl::App> app_;
    WindowFixture& fixture_;
  };

  std::mutex mutex_;
  std::map<std::string, WidgetRect> rects_;
  std::uint64_t frames_ = 0;  // frames whose rectangles rects_ has held
  std::vector<std::function<void(wl::App&)>> commands_;
  std::atomic<bool> done_{false};
};

// A window test with a real headless host of the program as the session partner, on a screen of its
// own: on the window's server its injected pointer would chase the window's pointer.
class SessionFixture : public WindowFixture {
 protected:
  // The host goes first, and the session the window had open ends by itself: its threads are joined and
  // its X connections closed before the test process tears down its libraries at exit. A test skipped for
  // want of an X server never got a shared state.
  void TearDown() override {
    host_.reset();
    if (shared_)
      EXPECT_TRUE(eventually([&] { return !shared_->viewer_running.load(); })) << "die Sitzung endet nicht";
  }

  void start_host(const std::string& password, const XServerOptions& screen = {.width = 1280, .height = 720}) {
    std::string why;
    host_x_ = XServer::start(screen, &why);
    if (!host_x_) GTEST_SKIP() << why;
    host_password_ = password;
    host_ = start_program("host", {"--headless"}, {{"TN_PASSWORD", password}, {"DISPLAY", host_x_->display()}});
    auto id = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 60s);
    ASSERT_TRUE(id) << host_->output();
    host_id_ = (*id)[1];
  }

  // Connects from the window and waits for the session window with the host's picture.
  void open_session() {
    on_window([&](wl::App& app) {
      app.connect_id = host_id_;
      app.connect_password = host_password_;
      app.connect();
    });
    const std::string title = session_window_title(host_id_);
    ASSERT_TRUE(eventually([&] {
      session_ = xdotool("search --name '^" + title + "$'");
      return !session_.empty() && shared_->file_sender.get() != nullptr;
    })) << host_->output();
    session_origin_ = window_origin(session_);
  }

  std::unique_ptr<XServer> host_x_;
  std::unique_ptr<ChildProcess> host_;
  std::string host_id_, host_password_, session_;
  std::pair<int, int> session_origin_;
};

}  // namespace wl::test
