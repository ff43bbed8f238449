// The start page in a real window under a private X server, used as a person uses it: xdotool clicks
// where the page laid its widgets out and types into them; a real headless host of the program is
// the partner, the test relay pairs the two, and the X clipboard and the window's pixels are read back.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/home_frame.h"
#include "app/widgets.h"
#include "gui/x_commands.h"
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "partners/book.h"
#include "platform/gui/gui_window.h"
#include "shared/runtime.h"
#include "support/process/child_process.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::command_output;
using test::first_output_line;

constexpr char kTitle[] = "Wendloop Startseite";
constexpr char kHostPassword[] = "fenster-pw";

// What the window thread shares with the prober: widget rectangles, queued commands.
struct Bridge {
  std::mutex mutex;
  std::map<std::string, WidgetRect> rects;
  std::vector<std::function<void(App&)>> commands;
  std::uint64_t executed = 0;
  std::atomic<bool> done{false};
};

class Harness : public gui::App {
 public:
  Harness(std::unique_ptr<wl::App> app, Bridge& bridge) : app_(std::move(app)), bridge_(bridge) {}
  void update(gui::Frame& frame) override {
    std::vector<std::function<void(wl::App&)>> pending;
    {
      std::lock_guard lock(bridge_.mutex);
      pending.swap(bridge_.commands);
    }
    for (auto& command : pending) command(*app_);
    std::map<std::string, WidgetRect> seen;
    set_widget_observer([&](std::string_view name, WidgetRect rect) { seen[std::string(name)] = rect; });
    draw_home_frame(*app_, frame);
    set_widget_observer(nullptr);
    {
      std::lock_guard lock(bridge_.mutex);
      bridge_.executed += pending.size();
      bridge_.rects = std::move(seen);
    }
    frame.request_repaint_after(15ms);
    if (bridge_.done) frame.close();
  }

 private:
  std::unique_ptr<wl::App> app_;
  Bridge& bridge_;
};

bool near(Rgba a, Rgba b, int tolerance = 12) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class StartWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1400, .height = 900}, &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    relay_ = std::make_unique<test::TestRelay>();
    common_ = {{"TN_RELAY", relay_->url()},         {"TN_ALLOW_INSECURE_RELAY", "1"},
               {"TN_STUN", ""},                     {"TN_NOP2P", "1"},
               {"TN_LOKAL_PROBE", "127.0.0.1:9"},   {"TN_PROBE_ZIELE", "127.0.0.1:9"}};
    for (auto& [key, value] : common_) env_.set(key, value);
    env_.set("TN_CONFIG", (root_ / "window").string());
    env_.set("TN_REGISTRY_DIR", (root_ / "window" / "registry").string());
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = relay_->url();
    shared_->device_name.set("Startseitenrechner");
    shared_->session_password.set("eigenespw");
  }

  // The partner: the program as a headless host with its own folders and password; its ID.
  std::string start_partner() {
    auto env = common_;
    env["TN_CONFIG"] = (root_ / "host").string();
    env["HOME"] = (root_ / "host").string();
    env["TN_REGISTRY_DIR"] = (root_ / "host" / "registry").string();
    env["ProgramData"] = (root_ / "host" / "programdata").string();
    env["TN_PASSWORD"] = kHostPassword;
    env["DISPLAY"] = server_->display();
    host_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
    auto id = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 60s);
    if (!id) ADD_FAILURE() << host_->output();
    return id ? (*id)[1] : std::string();
  }

  void run(const std::function<void()>& probe) {
    std::thread prober;
    gui::WindowOptions options;
    options.title = kTitle;
    options.width = 1100;
    options.height = 720;
    auto result = gui::run_native_window(
        options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
        [&](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
          install_fonts(root);
          auto app = std::make_unique<wl::App>(shared_, false, std::nullopt);
          prober = std::thread([&] {
            window_ = xdotool(std::string("search --sync --name '^") + kTitle + "$' | head -1");
            painter_ = std::make_unique<test::XPainter>(server_->display());
            auto geometry = command_output("DISPLAY=" + server_->display() + " xdotool getwindowgeometry --shell " +
                                           window_);
            std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &origin_x_, &origin_y_);
            probe();
            bridge_.done = true;
          });
          return std::unique_ptr<gui::App>(new Harness(std::move(app), bridge_));
        });
    if (prober.joinable()) prober.join();
    ASSERT_TRUE(result) << result.error_text();
  }

  std::string xdotool(const std::string& arguments) {
    return first_output_line("DISPLAY=" + server_->display() + " xdotool " + arguments);
  }

  bool eventually(const std::function<bool()>& condition, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

  std::optional<WidgetRect> rect(const std::string& name) {
    std::optional<WidgetRect> found;
    eventually([&] {
      std::lock_guard lock(bridge_.mutex);
      auto it = bridge_.rects.find(name);
      if (it != bridge_.rects.end()) found = it->second;
      return found.has_value();
    });
    return found;
  }

  // A click on the middle of the named widget.
  bool click(const std::string& name) {
    auto r = rect(name);
    if (!r) return false;
    int x = static_cast<int>((r->x0 + r->x1) / 2), y = static_cast<int>((r->y0 + r->y1) / 2);
    xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
    xdotool("click 1");
    return true;
  }

  void type(const std::string& text) { xdotool("type --delay 30 '" + text + "'"); }

  void on_window(std::function<void(wl::App&)> command) {
    std::uint64_t target;
    {
      std::lock_guard lock(bridge_.mutex);
      bridge_.commands.push_back(std::move(command));
      target = bridge_.executed + bridge_.commands.size();
    }
    eventually([&] {
      std::lock_guard lock(bridge_.mutex);
      return bridge_.executed >= target;
    });
  }

  Rgba pixel(float x, float y) {
    auto bgra = painter_->read_bgra({origin_x_ + static_cast<int>(x), origin_y_ + static_cast<int>(y), 1, 1});
    return {bgra[2], bgra[1], bgra[0], 255};
  }

  void save_screenshot(const std::string& name) {
    const char* folder = std::getenv("WENDLOOP_SHOTS");
    if (!folder) return;
    std::string command = "ffmpeg -loglevel error -y -f x11grab -video_size 1100x720 -i " + server_->display() +
                          "+" + std::to_string(origin_x_) + "," + std::to_string(origin_y_) + " -frames:v 1 " +
                          folder + "/" + name;
    (void)std::system(command.c_str());
  }

  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<test::TestRelay> relay_;
  std::map<std::string, std::string> common_;
  test::TempDir root_;
  test::ScopedEnv env_;
  SharedHost shared_;
  std::unique_ptr<test::ChildProcess> host_;
  Bridge bridge_;
  std::string window_;
  int origin_x_ = 0, origin_y_ = 0;
  std::unique_ptr<test::XPainter> painter_;
};

TEST_F(StartWindow, TypedIdAndPasswordConnectToARealHostAndTheCardShowsThisPc) {
  const std::string partner = start_partner();
  ASSERT_FALSE(partner.empty());

  // This window's own host registers at the same relay, so its ID, dot and copy button appear.
  install_process_runtime();
  auto loop = std::make_unique<test::LoopThread>(2);
  const std::string identity(64, 'd');
  auto task = loop->start(host_session_task(identity, shared_, false, make_host_session_handling(shared_)));

  run([&] {
    Theme theme = current_theme();
    ASSERT_TRUE(eventually([&] { return !shared_->own_id.get().empty() && shared_->relay_state == 1; }));
    const std::string own_id = shared_->own_id.get();
    auto dot = rect("status-dot");
    ASSERT_TRUE(dot);
    EXPECT_TRUE(eventually([&] { return near(pixel((dot->x0 + dot->x1) / 2, (dot->y0 + dot->y1) / 2), theme.good); }))
        << "the status dot did not turn good";

    ASSERT_TRUE(click("copy-id"));
    EXPECT_TRUE(eventually([&] {
      return command_output("DISPLAY=" + server_->display() + " xclip -o -selection clipboard 2>/dev/null") ==
             format_id(own_id);
    }));
    std::string notice;
    on_window([&](wl::App& app) { notice = app.status_text; });
    EXPECT_EQ(notice, tr("start.copy"));

    ASSERT_TRUE(click("partner-id"));
    type(format_id(partner));
    ASSERT_TRUE(click("partner-password"));
    type(kHostPassword);
    ASSERT_TRUE(click(tr("start.remember")));
    EXPECT_TRUE(eventually([&] {
      bool remembered = false;
      on_window([&](wl::App& app) { remembered = app.remember_password; });
      return remembered;
    }, 100));
    save_screenshot("start_page_form.png");
    ASSERT_TRUE(click(tr("start.connect")));

    EXPECT_TRUE(eventually([&] { return shared_->viewer_connected.load(); }))
        << "viewer status: " << shared_->viewer_status.get() << "\n" << host_->output();
    EXPECT_TRUE(relay_->wait_for([&](const std::vector<test::RelayRecord>& records) {
      for (const auto& r : records) {
        // The viewer's request for the partner, which the relay answers with the pairing.
        if (r.kind == test::RelayRecord::Kind::Text && r.data.find("connect") != std::string::npos &&
            r.data.find(partner) != std::string::npos) {
          return true;
        }
      }
      return false;
    }));
    Book book = Book::load();
    const Partner* entry = find_partner(book.entries, partner);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->count, 1u);
    ASSERT_TRUE(entry->secret);
    EXPECT_NE(*entry->secret, kHostPassword);  // sealed on disk
    EXPECT_EQ(book.password(partner), kHostPassword);
    on_window([](wl::App& app) { app.end_session(); });
  });
  loop.reset();
}

}  // namespace
}  // namespace wl
