// The friends page in a real window under a private X server, used as a person uses it: xdotool
// clicks where the page laid its widgets out and types into them. The other device is a headless host
// of the program with its own folder and identity, registered at the test relay; the stateful fake
// friends service on the relay's port carries the request and the acceptance between the two.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/home_frame.h"
#include "app/widgets.h"
#include "freunde/friends_state.h"
#include "gui/x_commands.h"
#include "meet/meet_api.h"
#include "partners/book.h"
#include "platform/gui/gui_window.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_friends.h"
#include "support/webservice/fake_web_service.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::command_output;
using test::first_output_line;

constexpr char kTitle[] = "Wendloop Freunde";
const std::string kSecretA(64, 'a');
const std::string kSecretB(64, 'b');

struct Seen {
  Page page = Page::Start;
  std::string notice;
  std::string status;
  std::optional<std::string> prompt;
};

struct Bridge {
  std::mutex mutex;
  std::map<std::string, WidgetRect> rects;
  std::vector<std::function<void(App&)>> commands;
  Seen seen;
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
    std::map<std::string, WidgetRect> rects;
    set_widget_observer([&](std::string_view name, WidgetRect rect) { rects[std::string(name)] = rect; });
    draw_home_frame(*app_, frame);
    set_widget_observer(nullptr);
    {
      std::lock_guard lock(bridge_.mutex);
      bridge_.rects = std::move(rects);
      bridge_.seen = {app_->page, app_->friends_notice, app_->status_text, app_->password_prompt};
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

void write_identity_file(const std::filesystem::path& folder, const std::string& identity) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "identity.txt") << identity;
}

class FriendsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1400, .height = 900}, &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    relay_ = std::make_unique<test::TestRelay>(test::TestRelayOptions{.web_service = &web_});
    friends_.set_online_source([this] { return relay_->online_hosts(); });
    common_ = {{"TN_RELAY", relay_->url()},       {"TN_ALLOW_INSECURE_RELAY", "1"}, {"TN_STUN", ""},
               {"TN_NOP2P", "1"},                 {"TN_LOKAL_PROBE", "127.0.0.1:9"}, {"TN_PROBE_ZIELE", "127.0.0.1:9"},
               {"TN_MEET", meet_.base()}};
    for (auto& [key, value] : common_) env_.set(key, value);
    env_.set("TN_CONFIG", (root_ / "a").string());
    env_.set("TN_REGISTRY_DIR", (root_ / "a" / "registry").string());
    write_identity_file(root_ / "a", kSecretA);
    id_a_ = relay_->id_for(kSecretA);
    friends_.add_device(kSecretA, id_a_, "PC-A");
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = relay_->url();
  }

  // The other device: a headless host with its own folder and identity; its ID.
  std::string start_other() {
    auto env = common_;
    for (const char* name : {"TN_CONFIG", "HOME"}) env[name] = (root_ / "b").string();
    env["TN_REGISTRY_DIR"] = (root_ / "b" / "registry").string();
    env["ProgramData"] = (root_ / "b" / "programdata").string();
    env["DISPLAY"] = server_->display();
    write_identity_file(root_ / "b", kSecretB);
    host_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{WENDLOOP_BINARY, "--headless"}, env);
    auto id = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 60s);
    if (!id) ADD_FAILURE() << host_->output();
    std::string found = id ? (*id)[1] : std::string();
    friends_.add_device(kSecretB, found, "PC-B");
    return found;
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
  bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 40s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::optional<WidgetRect> rect(const std::string& name, std::chrono::milliseconds bound = 40s) {
    std::optional<WidgetRect> found;
    eventually([&] {
      std::lock_guard lock(bridge_.mutex);
      auto it = bridge_.rects.find(name);
      if (it != bridge_.rects.end()) found = it->second;
      return found.has_value();
    }, bound);
    return found;
  }
  bool click(const std::string& name) {
    auto r = rect(name);
    if (!r) return false;
    int x = static_cast<int>((r->x0 + r->x1) / 2), y = static_cast<int>((r->y0 + r->y1) / 2);
    xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
    xdotool("click 1");
    return true;
  }
  void on_window(std::function<void(wl::App&)> command) {
    std::lock_guard lock(bridge_.mutex);
    bridge_.commands.push_back(std::move(command));
  }
  Seen seen() {
    std::lock_guard lock(bridge_.mutex);
    return bridge_.seen;
  }
  Rgba pixel(float x, float y) {
    auto bgra = painter_->read_bgra({origin_x_ + static_cast<int>(x), origin_y_ + static_cast<int>(y), 1, 1});
    return {bgra[2], bgra[1], bgra[0], 255};
  }
  std::string clipboard() {
    return command_output("DISPLAY=" + server_->display() + " xclip -o -selection clipboard 2>/dev/null");
  }

  std::unique_ptr<test::XServer> server_;
  test::FakeWebService web_;
  test::FakeFriends friends_{web_};
  test::MeetServer meet_;
  std::unique_ptr<test::TestRelay> relay_;
  std::map<std::string, std::string> common_;
  test::TempDir root_;
  test::ScopedEnv env_;
  SharedHost shared_;
  std::string id_a_;
  std::unique_ptr<test::ChildProcess> host_;
  Bridge bridge_;
  std::string window_;
  int origin_x_ = 0, origin_y_ = 0;
  std::unique_ptr<test::XPainter> painter_;
};

TEST_F(FriendsWindow, TypedIdAndEnterBefriendTheOtherDeviceWhichThenConnectsAndMeets) {
  const std::string id_b = start_other();
  ASSERT_FALSE(id_b.empty());
  run([&] {
    Theme theme = current_theme();
    on_window([](wl::App& app) { app.page = Page::Friends; });
    ASSERT_TRUE(click("add-friend"));
    xdotool("type --delay 30 '" + format_id(id_b) + "'");
    xdotool("key Return");
    ASSERT_TRUE(eventually([&] { return friends_.open_requests() == 1; })) << seen().notice;
    EXPECT_TRUE(eventually([&] { return seen().notice.starts_with("Anfrage an " + format_id(id_b)); }))
        << seen().notice;

    // The other device accepts (its worker, with its own credential).
    FriendWorkerInput accept{{relay_->url(), kSecretB, "", "PC-B"}, id_a_, "PC-A",
                             std::make_shared<FriendEventQueue>(), std::make_shared<std::atomic<bool>>(false), {}};
    auto events = accept.results;
    accept_request_thread(std::move(accept));
    ASSERT_EQ(events->snapshot().size(), 1u);
    ASSERT_EQ(events->snapshot()[0].kind, 3) << events->snapshot()[0].text;
    ASSERT_TRUE(friends_.are_friends(id_a_, id_b));

    // After this window's next sync the friend's card stands with its online dot in accent.
    auto card = rect("friend-card#0", 60s);
    ASSERT_TRUE(card);
    EXPECT_TRUE(eventually([&] {
      auto c = rect("friend-card#0");
      return c && near(pixel(c->x0 + 12 + 4, c->y0 + 8 + 9), theme.accent);
    })) << "no accent dot";

    ASSERT_TRUE(click("Meeting#0"));
    ASSERT_TRUE(eventually([&] { return seen().page == Page::Meetings; })) << seen().notice;
    std::vector<Meeting> mine = load_my_meetings();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.front().titel, "Mit PC-B");
    EXPECT_TRUE(eventually([&] { return clipboard() == meeting_invitation_text(mine.front()); })) << clipboard();

    on_window([](wl::App& app) { app.page = Page::Friends; });
    ASSERT_TRUE(click("Fernwartung#0"));
    ASSERT_TRUE(eventually([&] { return seen().page == Page::Start; }));
    EXPECT_EQ(seen().status, tr_fmt("link.control", format_id(id_b)));
    EXPECT_EQ(seen().prompt, std::optional<std::string>(id_b));
  });
}

}  // namespace
}  // namespace wl
