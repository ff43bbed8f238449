// The settings frame and the devices page in a real window under a private X server: xdotool points
// and clicks, pixels are read back from the server, the clipboard is read with xclip.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "app/page_card.h"
#include "app/settings_frame.h"
#include "app/widgets.h"
#include "gui/x_commands.h"
#include "platform/gui/gui_window.h"
#include "support/process/child_process.h"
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

constexpr char kTitle[] = "Wendloop Einstellungen";

// What the prober hands to the window thread and reads back from it.
struct Bridge {
  std::mutex mutex;
  std::vector<std::function<void(App&)>> commands;
  std::uint64_t executed = 0;
  std::map<std::string, WidgetRect> rects;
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
      bridge_.rects.clear();
    }
    for (auto& command : pending) command(*app_);
    set_widget_observer([this](std::string_view name, WidgetRect rect) { bridge_.rects[std::string(name)] = rect; });
    {
      std::lock_guard lock(bridge_.mutex);
      app_->update(frame);
      bridge_.executed += pending.size();
    }
    set_widget_observer(nullptr);
    frame.request_repaint_after(15ms);
    if (bridge_.done) frame.close();
  }

 private:
  std::unique_ptr<wl::App> app_;
  Bridge& bridge_;
};

class SettingsWindow : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1400, .height = 900}, &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    env_.set("TN_CONFIG", config_.path().string());
    env_.set("TN_RELAY", "ws://127.0.0.1:9/");
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = "ws://127.0.0.1:9/";
  }

  void run(const std::function<void()>& probe) {
    std::thread prober;
    gui::WindowOptions options;
    options.title = kTitle;
    options.width = 1200;
    options.height = 800;
    options.ini_path = (config_ / "imgui.ini").string();
    auto result = gui::run_native_window(
        options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
        [&](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
          install_fonts(root);
          auto app = std::make_unique<wl::App>(shared_, false, std::nullopt);
          app->page = Page::Settings;
          prober = std::thread([&] {
            locate_window();
            probe();
            bridge_.done = true;
          });
          return std::unique_ptr<gui::App>(new Harness(std::move(app), bridge_));
        });
    if (prober.joinable()) prober.join();
    ASSERT_TRUE(result) << result.error_text();
  }

  std::string display_command(const std::string& command) { return "DISPLAY=" + server_->display() + " " + command; }
  std::string xdotool(const std::string& arguments) { return first_output_line(display_command("xdotool " + arguments)); }

  void locate_window() {
    id_ = xdotool(std::string("search --sync --name '^") + kTitle + "$' | head -1");
    auto geometry = command_output(display_command("xdotool getwindowgeometry --shell " + id_));
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &origin_x_, &origin_y_);
    painter_ = std::make_unique<test::XPainter>(server_->display());
  }

  Rgba pixel(int x, int y) {
    auto bgra = painter_->read_bgra({origin_x_ + x, origin_y_ + y, 1, 1});
    return {bgra[2], bgra[1], bgra[0], 255};
  }

  // Polls for up to 30 s: the window draws at its own pace while other builds load the machine.
  bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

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
  template <class T>
  T read(std::function<T(wl::App&)> reader) {
    T value{};
    on_window([&](wl::App& app) { value = reader(app); });
    return value;
  }

  std::optional<WidgetRect> rect_of(const std::string& name) {
    std::optional<WidgetRect> found;
    eventually([&] {
      std::lock_guard lock(bridge_.mutex);
      auto at = bridge_.rects.find(name);
      if (at != bridge_.rects.end()) found = at->second;
      return found.has_value();
    });
    return found;
  }

  void click_on(const WidgetRect& rect) {
    int x = static_cast<int>((rect.x0 + rect.x1) / 2), y = static_cast<int>((rect.y0 + rect.y1) / 2);
    xdotool("mousemove --window " + id_ + " " + std::to_string(x) + " " + std::to_string(y));
    xdotool("click 1");
  }

  std::string clipboard() { return command_output(display_command("xclip -o -selection clipboard 2>/dev/null")); }

  std::unique_ptr<test::XServer> server_;
  test::TempDir config_;
  test::ScopedEnv env_;
  SharedHost shared_;
  Bridge bridge_;
  std::string id_;
  int origin_x_ = 0, origin_y_ = 0;
  std::unique_ptr<test::XPainter> painter_;
};

bool near(Rgba a, Rgba b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST_F(SettingsWindow, ClickedEntryIsSelectedAndFilledWithTheAccentAtFourteenPercent) {
  run([&] {
    auto look = rect_of("nav:set.look");
    ASSERT_TRUE(look);
    // Off the entry first, so the hover fill is not what is read.
    Theme theme = current_theme();
    click_on(*look);
    EXPECT_TRUE(eventually([&] { return read<int>([](wl::App& app) { return int(app.settings_page); }) == 5; }));
    xdotool("mousemove --window " + id_ + " 5 5");
    Rgba expected = composite_over(scaled_color(theme.accent, 0.14f), theme.bg);
    int x = static_cast<int>(look->x0) + 3, y = static_cast<int>((look->y0 + look->y1) / 2);
    EXPECT_TRUE(eventually([&] { return near(pixel(x, y), expected); }))
        << "pixel " << int(pixel(x, y).r) << "," << int(pixel(x, y).g) << "," << int(pixel(x, y).b);
  });
}

TEST_F(SettingsWindow, NewLinkLandsOnTheSystemClipboard) {
  run([&] {
    on_window([](wl::App& app) {
      apply_setup_outcome(app, SetupOutcome{SetupOutcome::Created{"abc", "wendloop://setup/abc", "https://w.test/s/abc"}});
    });
    EXPECT_TRUE(eventually([&] { return clipboard() == "https://w.test/s/abc"; })) << clipboard();
    EXPECT_EQ(read<std::string>([](wl::App& app) { return app.setup_message; }), std::string(tr("dep.copied")));
    on_window([](wl::App& app) {
      apply_setup_outcome(app, SetupOutcome{SetupOutcome::Created{"def", "wendloop://setup/def", ""}});
    });
    EXPECT_TRUE(eventually([&] { return clipboard() == "wendloop://setup/def"; })) << clipboard();
  });
}

TEST_F(SettingsWindow, DeviceGroupFoldSurvivesARestart) {
  Book book;
  for (int i = 1; i <= 2; ++i) {
    Partner p;
    p.id = "30000000" + std::to_string(i);
    p.name = "Gerät " + std::to_string(i);
    p.favorite = i == 1;
    book.entries.push_back(p);
  }
  book.save();
  set_ui_language_from("de");
  const std::string favourites = std::string("group:") + tr("dev.group_fav");
  const std::string offline = std::string("group:") + tr("dev.group_offline");
  // The gap between the favourites header and the offline header: one row when open, none when folded.
  auto gap = [&] {
    auto fav = rect_of(favourites), off = rect_of(offline);
    return fav && off ? off->y0 - fav->y1 : -1.0f;
  };
  run([&] {
    on_window([](wl::App& app) { app.page = Page::Devices; });
    ASSERT_TRUE(eventually([&] { return gap() > 15.0f; })) << gap();
    click_on(*rect_of(favourites));
    EXPECT_TRUE(eventually([&] { return gap() >= 0 && gap() < 10.0f; })) << gap();
  });
  // The second window reads the fold from the ini file the first one wrote when it closed.
  bridge_.done = false;
  run([&] {
    on_window([](wl::App& app) { app.page = Page::Devices; });
    EXPECT_TRUE(eventually([&] { return gap() >= 0; }));
    EXPECT_LT(gap(), 10.0f);
  });
}

// The real program's picture of each settings tab.
TEST(SettingsShots, EveryTabGivesItsOwnPicture) {
  std::string why;
  auto server = test::XServer::start({.width = 1400, .height = 900}, &why);
  if (!server) GTEST_SKIP() << why;
  test::TempDir dir;
  std::map<std::string, std::string> env{{"DISPLAY", server->display()},    {"TN_RELAY", "ws://127.0.0.1:9"},
                                         {"TN_CONFIG", (dir / "cfg").string()}, {"HOME", dir.path().string()},
                                         {"TN_STUN", ""},                      {"TN_LOKAL_PROBE", "127.0.0.1:9"},
                                         {"TN_PROBE_ZIELE", "127.0.0.1:9"},    {"TN_NOP2P", "1"},
                                         {"TN_REGISTRY_DIR", (dir / "registry").string()},
                                         {"ProgramData", (dir / "programdata").string()}};
  std::set<std::string> pictures;
  for (const char* tab : {"general", "access", "account", "deploy", "audio", "look", "feedback", "about"}) {
    SCOPED_TRACE(tab);
    auto file = dir / (std::string(tab) + ".jpg");
    test::ChildProcess program({WENDLOOP_BINARY, "--shot", file.string(), "--view", "settings", "--tab", tab}, env);
    EXPECT_EQ(program.wait_exit(120s), std::optional<int>(0));
    EXPECT_NE(program.output().find("SHOT 1180x800 -> " + file.string()), std::string::npos) << program.output();
    std::ifstream in(file, std::ios::binary);
    pictures.insert(std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  EXPECT_EQ(pictures.size(), 8u);  // each tab selects its own entry and draws its own content
}

}  // namespace
}  // namespace wl
