// The fixed-password card in a real window under a private X server, used as a person uses it: xdotool
// clicks and types a new password, and a command-line viewer then connects to the window's own host
// with it through the loopback test relay.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "app/widgets.h"
#include "gui/x_commands.h"
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "pages/fixed_passwords_card.h"
#include "pages/setup_cards.h"
#include "base/build_settings.h"
#include "platform/gui/gui_window.h"
#include "shared/runtime.h"
#include "support/process/child_process.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "app/app.h"
#include "texts/texts.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::command_output;
using test::eventually;
using test::first_output_line;

// The window is created with this title and found again by an exact match on it, so both uses must
// share one constant.
constexpr char kTitle[] = "Wendloop Zugriff";

// What the window thread shares with the prober: where the card's widgets were laid out.
struct Bridge {
  // Guards rects and entries, which the window thread writes and the prober reads. The done flag
  // is atomic because it is set and read without this lock.
  std::mutex mutex;
  std::map<std::string, WidgetRect, std::less<>> rects;
  std::size_t entries = 0;
  std::atomic<bool> done{false};
};

using CardDraw = std::function<void(wl::App&, gui::Frame&)>;

// Draws one card per frame and publishes where its widgets ended up. The observer fills seen_
// while draw_ runs, and update then copies that map to the bridge.
class CardWindow : public gui::App {
 public:
  CardWindow(std::unique_ptr<wl::App> app, Bridge& bridge, CardDraw draw)
      : app_(std::move(app)), bridge_(bridge), draw_(std::move(draw)) {
    set_widget_observer([this](std::string_view name, WidgetRect rect) { seen_[std::string(name)] = rect; });
  }
  // The observer holds this object's address and is registered outside it, so it has to be taken
  // away before the object goes.
  ~CardWindow() override { set_widget_observer({}); }

  void update(gui::Frame& frame) override {
    // Starting empty each frame makes a widget that is no longer drawn disappear from the map, so
    // the prober cannot click on a place where it used to be.
    seen_.clear();
    // The card's window starts at the corner and fills the whole area, so widget positions can be
    // turned into screen positions by adding the native window's origin.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_(*app_, frame);
    ImGui::End();
    {
      // Taken after drawing and held for the copy only. Positions and entry count are published
      // together, so both belong to the same frame.
      std::lock_guard lock(bridge_.mutex);
      bridge_.rects = seen_;
      bridge_.entries = app_->fixed_passwords.size();
    }
    // The flag is looked at only here, so frames must keep coming even without input, or the
    // window would not notice that the prober has finished.
    frame.request_repaint_after(15ms);
    if (bridge_.done) frame.close();
  }

 private:
  std::unique_ptr<wl::App> app_;
  Bridge& bridge_;
  CardDraw draw_;
  std::map<std::string, WidgetRect, std::less<>> seen_;
};

// The native window runs on the test's own thread, and a second thread plays the person through
// xdotool. The two meet only in the bridge.
class FixedPasswordsWindow : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1280, .height = 800}, &why);
    // A machine without an X server skips the test instead of failing it.
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    // Host and viewer get separate folders, so the viewer cannot find the host's stored passwords
    // in its own configuration.
    for (auto* folder : {"host", "viewer"}) std::filesystem::create_directories(root_ / folder);
    folders_.env.set("TN_CONFIG", (root_ / "host").string());
    folders_.env.set("TN_ALLOW_INSECURE_RELAY", "1");
    folders_.env.set("TN_NOP2P", "1");
    folders_.env.set("TN_STUN", "");
    folders_.env.set("TN_LOKAL_PROBE", "127.0.0.1:9");
    folders_.env.set("TN_PROBE_ZIELE", "127.0.0.1:9");
    folders_.env.set("TN_RELAY", relay_.url());
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = relay_.url();
    shared_->session_password.set("sitzung-pw");
    shared_->device_name.set("Zugriffsrechner");
  }

  // The window's own host session registers at the relay.
  void start_host() {
    install_process_runtime();
    loop_ = std::make_unique<test::LoopThread>(2);
    host_task_ = loop_->start(host_session_task(std::string(64, 'd'), shared_, false, make_host_session_handling(shared_)));
    // The ID appears in the shared state once the session has registered. console_connect passes
    // it on the command line, so no viewer may start before that.
    ASSERT_TRUE(eventually([&] { return !shared_->own_id.get().empty(); }, 30s)) << shared_->host_status.get();
  }

  // Opens the window, runs the probe beside it and returns once both have ended. The prepare step
  // changes the app before its first frame, and draw chooses the card.
  void run(const std::function<void()>& probe, CardDraw draw = [](wl::App& app, gui::Frame&) { fixed_passwords_card(app); },
           const std::function<void(wl::App&)>& prepare = {}) {
    std::thread prober;
    gui::WindowOptions options;
    options.title = kTitle;
    options.width = 760;
    options.height = 420;
    auto result = gui::run_native_window(
        options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
        [&](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
          install_fonts(root);
          auto app = std::make_unique<wl::App>(shared_, false, std::nullopt);
          if (prepare) prepare(*app);
          // The thread starts inside the creation callback, when the window may not be visible
          // yet, so it first waits for it in locate_window. A failed ASSERT in the probe returns
          // from the probe only, so done is still set and the window closes.
          prober = std::thread([&] {
            locate_window();
            probe();
            bridge_.done = true;
          });
          return std::unique_ptr<gui::App>(new CardWindow(std::move(app), bridge_, draw));
        });
    // If the callback never ran there is no thread to join. The join comes before the ASSERT,
    // because leaving with a joinable thread would end the process.
    if (prober.joinable()) prober.join();
    ASSERT_TRUE(result) << result.error_text();
  }

  void xdotool(const std::string& arguments) {
    (void)command_output("DISPLAY=" + server_->display() + " xdotool " + arguments);
  }
  void locate_window() {
    // With --sync the search waits until the window exists.
    id_ = first_output_line("DISPLAY=" + server_->display() + " xdotool search --sync --name '^" + kTitle + "$' | head -1");
    auto geometry = command_output("DISPLAY=" + server_->display() + " xdotool getwindowgeometry --shell " + id_);
    // Reading starts at "X=" to pass over the line before it. For "X=100" and "Y=50" the origin
    // becomes 100, 50, which click and the pixel reader add to their positions.
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &origin_x_, &origin_y_);
    painter_ = std::make_unique<test::XPainter>(server_->display());
  }
  // Polls until a frame has drawn the widget and returns nothing if the wait runs out. The lock is
  // taken anew for each try, so the window can publish in between.
  std::optional<WidgetRect> rect(const std::string& name) {
    std::optional<WidgetRect> found;
    eventually([&] {
      std::lock_guard lock(bridge_.mutex);
      if (auto it = bridge_.rects.find(name); it != bridge_.rects.end()) found = it->second;
      return found.has_value();
    });
    return found;
  }
  void click(const std::string& name) {
    auto at = rect(name);
    ASSERT_TRUE(at) << name;
    // Aims at the middle of the widget: with the origin at 100 and edges at 10 and 50, x is 130.
    int x = origin_x_ + static_cast<int>((at->x0 + at->x1) / 2), y = origin_y_ + static_cast<int>((at->y0 + at->y1) / 2);
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  std::size_t entries() {
    std::lock_guard lock(bridge_.mutex);
    return bridge_.entries;
  }
  // Pixels in the text colour between the label field and the buttons of the first row: its bullets.
  bool first_row_inked() {
    auto trash = rect("fixed.delete.0");
    if (!trash) return false;
    int y = origin_y_ + static_cast<int>((trash->y0 + trash->y1) / 2);
    Theme theme = current_theme();
    // A strip 9 pixels high, from 4 above to 4 below the middle of the delete button, which lies
    // in the same row.
    auto bgra = painter_->read_bgra({origin_x_ + 130, y - 4, 200, 9});
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
      // Bytes come as blue, green, red. One pixel within 40 of the text colour in all three
      // channels is enough, which leaves room for smoothed edges.
      if (std::abs(bgra[i + 2] - theme.text.r) < 40 && std::abs(bgra[i + 1] - theme.text.g) < 40 &&
          std::abs(bgra[i] - theme.text.b) < 40)
        return true;
    }
    return false;
  }

  // With WENDLOOP_SHOTS set, the window's picture goes into that folder for a person to look at.
  void save_screenshot(const std::string& name) {
    const char* folder = std::getenv("WENDLOOP_SHOTS");
    if (!folder) return;
    // The size must match the width and height that run gives the window. The command's result is
    // ignored, so a missing ffmpeg fails no test.
    std::string command = "ffmpeg -loglevel error -y -f x11grab -video_size 760x420 -i " + server_->display() + "+" +
                          std::to_string(origin_x_) + "," + std::to_string(origin_y_) + " -frames:v 1 " + folder +
                          "/" + name;
    (void)std::system(command.c_str());
  }

  // `wendloop --connect <ID> <password> 1` from a folder of its own; its exit code.
  std::optional<int> console_connect(const std::string& password) {
    test::ChildProcess viewer({WENDLOOP_BINARY, "--connect", shared_->own_id.get(), password, "1"},
                              {{"TN_CONFIG", (root_ / "viewer").string()}, {"HOME", (root_ / "viewer").string()}});
    auto code = viewer.wait_exit(90s);
    // Kept for the failure messages. Those are built only after the comparison, so they show the
    // output of the run just checked.
    last_output_ = viewer.output();
    return code;
  }

  test::IsolatedFolders folders_;
  test::TempDir root_;
  test::TestRelay relay_;
  std::unique_ptr<test::XServer> server_;
  SharedHost shared_;
  // Members are destroyed in reverse order, so the loop goes before the shared state, the relay
  // and the folders that its host session uses.
  std::unique_ptr<test::LoopThread> loop_;
  std::future<void> host_task_;
  Bridge bridge_;
  std::unique_ptr<test::XPainter> painter_;
  std::string id_;
  int origin_x_ = 0, origin_y_ = 0;
  std::string last_output_;
};

TEST_F(FixedPasswordsWindow, TypedPasswordLetsAConsoleViewerInUntilItIsDeleted) {
  start_host();
  run([&] {
    click("fixed.new_label");
    xdotool("type --delay 20 Handy");
    click("fixed.new_password");
    xdotool("type --delay 20 fest-passwort-1");
    xdotool("key Return");
    // The count comes from the window's own list, and the file is then read separately to show
    // that the entry was also stored.
    ASSERT_TRUE(eventually([&] { return entries() == 1; })) << "no entry after Enter";
    auto stored = load_fixed_passwords();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].pw, "fest-passwort-1");
    EXPECT_EQ(stored[0].label, "Handy");
    EXPECT_TRUE(eventually([&] { return first_row_inked(); })) << "no bullets drawn";
    save_screenshot("fixed_passwords_one.png");

    EXPECT_EQ(console_connect("fest-passwort-1"), 0) << last_output_;
    EXPECT_NE(last_output_.find("OK:"), std::string::npos) << last_output_;

    click("fixed.delete.0");
    // Waits for the file as well as the list, because the host takes its passwords from the file.
    ASSERT_TRUE(eventually([&] { return entries() == 0 && load_fixed_passwords().empty(); }));
    EXPECT_NE(console_connect("fest-passwort-1"), 0) << last_output_;
    // The session password still gets in, so the refusal just before was about the deleted
    // password and not about a host that had gone away.
    EXPECT_EQ(console_connect("sitzung-pw"), 0) << last_output_;
  });
  loop_.reset();
}

// The copy button of an open link puts its address on the X clipboard, where another program reads it.
TEST_F(FixedPasswordsWindow, CopiedSetupLinkIsOnTheClipboard) {
  run(
      [&] {
        click(std::string("copy|") + tr("dep.copy"));
        std::string expected = std::string(build::setup_web_base) + "/setup/AB12CD34";
        std::string pasted;
        EXPECT_TRUE(eventually([&] {
          // On X the program that owns the clipboard hands out its content, so this must happen
          // while the window is still running. The timeout keeps xclip from waiting forever for an
          // answer.
          pasted = command_output("DISPLAY=" + server_->display() + " timeout 5 xclip -o -selection clipboard 2>/dev/null");
          return pasted == expected;
        })) << pasted;
      },
      [](wl::App& app, gui::Frame& frame) { setup_status_card(app, frame, Rgba{80, 140, 255, 255}, Rgba{128, 128, 128, 255}); },
      [](wl::App& app) {
        app.account = Session{"anna", "token", 0};
        // Puts the next poll an hour ahead, so it does not fall due while the test runs with a
        // signed-in account.
        app.next_inbox_poll = app.now() + std::chrono::hours(1);
        app.setup_pending.push_back({"AB12CD34", "Küche", 0, 1, 0});
      });
}

}  // namespace
}  // namespace wl
