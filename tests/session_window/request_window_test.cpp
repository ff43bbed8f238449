// The access request as a person answers it: a second process asks this window's host for access
// with `wendloop --ask`, the window shows "Verbindungsanfrage" with the code the asker computed, its
// countdown runs on its own, and a real click on "Zulassen" lets the asker in.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/widgets.h"
#include "gui/x_commands.h"
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "platform/gui/gui_window.h"
#include "shared/runtime.h"
#include "support/process/child_process.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::first_output_line;

constexpr char kTitle[] = "Wendloop Anfragefenster";

// The whole window as the program draws it, with the widget rectangles of the last frame.
class RecordingWindow : public gui::App {
 public:
  RecordingWindow(std::unique_ptr<wl::App> app, std::mutex& mutex, std::map<std::string, WidgetRect>& rects,
                  std::atomic<bool>& done)
      : app_(std::move(app)), mutex_(mutex), rects_(rects), done_(done) {}
  void update(gui::Frame& frame) override {
    std::map<std::string, WidgetRect> seen;
    set_widget_observer([&](std::string_view name, WidgetRect rect) { seen[std::string(name)] = rect; });
    app_->update(frame);
    set_widget_observer(nullptr);
    {
      std::lock_guard lock(mutex_);
      rects_ = std::move(seen);
    }
    if (done_) frame.close();
  }

 private:
  std::unique_ptr<wl::App> app_;
  std::mutex& mutex_;
  std::map<std::string, WidgetRect>& rects_;
  std::atomic<bool>& done_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class RequestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1280, .height = 800}, &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    common_ = {{"TN_RELAY", relay_.url()},          {"TN_ALLOW_INSECURE_RELAY", "1"},
               {"TN_STUN", ""},                     {"TN_NOP2P", "1"},
               {"TN_LOKAL_PROBE", "127.0.0.1:9"},   {"TN_PROBE_ZIELE", "127.0.0.1:9"}};
    for (auto& [key, value] : common_) env_.set(key, value);
    env_.set("TN_CONFIG", (root_ / "window").string());
    env_.set("TN_REGISTRY_DIR", (root_ / "window" / "registry").string());
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = relay_.url();
    shared_->device_name.set("Anfragerechner");
    shared_->session_password.set("eigenes-pw-unbekannt");
  }

  // The program asking for access to `id`, with folders and a machine identity of its own.
  void start_asker(const std::string& id) {
    auto env = common_;
    for (const char* name : {"TN_CONFIG", "HOME", "TN_REGISTRY_DIR", "ProgramData"})
      env[name] = (root_ / "asker").string();
    std::filesystem::create_directories(root_ / "asker");
    std::ofstream(root_ / "asker" / "machine_id") << "abcdefabcdefabcdefabcdefabcdef01\n";
    env["TN_MACHINE_ID_FILE"] = (root_ / "asker" / "machine_id").string();
    std::ofstream(root_ / "asker" / "name.txt") << "Fragender-PC\n";
    asker_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--ask", id, "1"}, env);
  }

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
            painter_ = std::make_unique<test::XPainter>(server_->display());
            auto geometry = test::command_output("DISPLAY=" + server_->display() +
                                                 " xdotool getwindowgeometry --shell " + window_);
            std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &origin_x_, &origin_y_);
            probe();
            done_ = true;
          });
          return std::unique_ptr<gui::App>(new RecordingWindow(std::move(app), mutex_, rects_, done_));
        });
    if (prober.joinable()) prober.join();
    ASSERT_TRUE(result) << result.error_text();
  }

  std::string xdotool(const std::string& arguments) {
    return first_output_line("DISPLAY=" + server_->display() + " xdotool " + arguments);
  }

  std::optional<WidgetRect> rect(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = rects_.find(name);
    if (it == rects_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::uint8_t> pixels(const WidgetRect& r) {
    return painter_->read_bgra({origin_x_ + int(r.x0), origin_y_ + int(r.y0), unsigned(r.x1 - r.x0),
                                unsigned(r.y1 - r.y0)});
  }

  test::TestRelay relay_;
  std::unique_ptr<test::XServer> server_;
  std::map<std::string, std::string> common_;
  test::TempDir root_;
  test::ScopedEnv env_;
  SharedHost shared_;
  std::unique_ptr<test::ChildProcess> asker_;
  std::mutex mutex_;
  std::map<std::string, WidgetRect> rects_;
  std::atomic<bool> done_{false};
  std::string window_;
  int origin_x_ = 0, origin_y_ = 0;
  std::unique_ptr<test::XPainter> painter_;
};

TEST_F(RequestWindow, AskShowsTheSameCodeTheCountdownRunsAndZulassenLetsTheAskerIn) {
  install_process_runtime();
  auto loop = std::make_unique<test::LoopThread>(2);
  auto host = loop->start(host_session_task(std::string(64, 'e'), shared_, false, make_host_session_handling(shared_)));

  run([&] {
    ASSERT_TRUE(eventually([&] { return !shared_->own_id.get().empty() && shared_->relay_state == 1; }));
    start_asker(shared_->own_id.get());
    // The dialog is drawn once its "Zulassen" button shows in the accent colour where it was laid out
    // (an auto-sized window is laid out once unseen first).
    const Rgba accent = current_theme().accent;
    auto allow_drawn = [&] {
      auto allow = rect("Zulassen");
      if (!allow) return false;
      auto bgra = painter_->read_bgra({origin_x_ + int(allow->x0) + 4, origin_y_ + int((allow->y0 + allow->y1) / 2), 1, 1});
      return bgra.size() == 4 && std::abs(bgra[2] - accent.r) <= 40 && std::abs(bgra[1] - accent.g) <= 40 &&
             std::abs(bgra[0] - accent.b) <= 40;
    };
    ASSERT_TRUE(eventually(allow_drawn)) << asker_->output();
    const std::optional<AccessRequest> request = shared_->pending_request.get();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->device_name, "Fragender-PC");

    // Nothing touches the window, yet the seconds left are drawn anew.
    auto countdown = rect("request-countdown");
    ASSERT_TRUE(countdown);
    const std::vector<std::uint8_t> first = pixels(*countdown);
    EXPECT_TRUE(eventually([&] { return pixels(*countdown) != first; }, 10s)) << "der Countdown steht";
    EXPECT_TRUE(shared_->pending_request.get().has_value());

    auto allow = rect("Zulassen");
    ASSERT_TRUE(allow);
    const int x = int((allow->x0 + allow->x1) / 2), y = int((allow->y0 + allow->y1) / 2);
    xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
    xdotool("click 1");
    auto ok = asker_->wait_for_line(std::regex(R"(^OK: .*Code (\S+))"), 90s);
    ASSERT_TRUE(ok) << asker_->output();
    EXPECT_EQ((*ok)[1], request->code) << "the window showed another code than the asker's";
    EXPECT_EQ(asker_->wait_exit(30s), 0);
    EXPECT_TRUE(eventually([&] { return !rect("Zulassen").has_value(); })) << "die Anfrage bleibt offen";
  });
}

}  // namespace
}  // namespace wl
