// The meeting window of the home program in real windows on a private X server, used as a person uses it:
// the loopback meeting server, headless meeting clients of the real program as the other participants,
// xdotool clicks where the window laid out its areas, and the window's pixels read back from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "app/meeting_start.h"
#include "meetfenster/meet_widgets.h"
#include "meetfenster/meet_window.h"
#include "meetvideo/test_pattern.h"
#include "support/meetserver/meet_role_env.h"
#include "support/meetserver/meet_server.h"
#include "support/window_harness.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr char kMeetTitle[] = "Wendloop Meet";
constexpr char kPassword[] = "raum-pw";

struct Origin {
  int x = 0, y = 0;
};

class MeetWindowE2e : public ::testing::Test {
 protected:
  MeetWindowE2e()
      : window_({.title = "Wendloop Meetingtest", .width = 640, .height = 480, .screen_width = 1700,
                 .screen_height = 1000, .full_update = true, .bound = 60s}) {}

  void SetUp() override {
    if (!window_.ready()) GTEST_SKIP() << window_.why();
    for (auto& [key, value] : test::meet_role_env(server_.base(), dir_ / "window", window_.display()))
      env_.set(key, value);
    for (auto& [key, value] : test::loopback_relay_env("ws://127.0.0.1:9")) env_.set(key, value);
    env_.set("HOME", (dir_ / "window").string());
    env_.set("TN_REGISTRY_DIR", (dir_ / "window" / "registry").string());
    shared_ = std::make_shared<SharedHostState>();
    room_ = server_.add_meeting("Fenstertest", kPassword);
    set_text_recording(true);
  }
  void TearDown() override { set_text_recording(false); }

  std::unique_ptr<ChildProcess> start_peer(const std::string& mode, const std::string& name, int seconds = 120,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> args{WENDLOOP_BINARY, mode, room_, kPassword, name, std::to_string(seconds)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(args, test::meet_role_env(server_.base(), dir_ / name, window_.display()));
  }

  // The window's X id found by its exact title; empty when no such window shows within the bound.
  std::string window_named(const std::string& title) {
    std::string id;
    window_.eventually([&] {
      id = window_.xdotool("search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
      return !id.empty();
    });
    return id;
  }
  Origin origin_of(const std::string& id) {
    Origin at;
    const std::string geometry = window_.command_on_display("xdotool getwindowgeometry --shell " + id);
    std::smatch m;
    if (std::regex_search(geometry, m, std::regex(R"(X=(-?\d+)\nY=(-?\d+))"))) at = {std::stoi(m[1]), std::stoi(m[2])};
    return at;
  }

  // Where the meeting window (or its mini window) drew the area or text in a frame after this call.
  std::optional<MeetRect> drawn(const std::string& name, bool text = false) {
    std::optional<MeetRect> found;
    window_.eventually([&] {
      window_.on_window([](wl::App&) { clear_recorded_texts(); });
      window_.on_window([&](wl::App&) { found = text ? find_recorded_text(name) : find_recorded_area(name); });
      return found.has_value();
    });
    return found;
  }
  void click_in(const std::string& id, const MeetRect& r) {
    window_.xdotool("mousemove --window " + id + " " + std::to_string(int(r.centre_x())) + " " +
                    std::to_string(int(r.centre_y())) + " click 1");
  }
  bool click_drawn(const std::string& id, const std::string& area) {
    auto r = drawn(area);
    if (r) click_in(id, *r);
    return r.has_value();
  }
  // Turns the wheel over the window until the area lies inside its `height` points.
  bool scroll_into_view(const std::string& id, const std::string& area, float height) {
    return window_.eventually([&] {
      auto r = drawn(area);
      if (r && r->y1 <= height) return true;
      window_.xdotool("mousemove --window " + id + " 20 " + std::to_string(int(height / 2)) + " click 5");
      return false;
    });
  }
  std::vector<std::uint8_t> pixels(const std::string& id, const MeetRect& r) {
    const Origin at = origin_of(id);
    test::XPainter painter(window_.display());
    return painter.read_bgra({at.x + int(r.x0), at.y + int(r.y0), unsigned(r.width()), unsigned(r.height())});
  }

  // With WENDLOOP_SHOTS set to a folder, keeps a picture of the whole screen there under this name.
  void save_screen(const std::string& name) {
    const char* folder = std::getenv("WENDLOOP_SHOTS");
    if (!folder) return;
    window_.command_on_display("ffmpeg -loglevel error -y -f x11grab -video_size 1700x1000 -i " + window_.display() +
                               " -frames:v 1 " + folder + "/" + name);
  }

  template <class T>
  T read(std::function<T(wl::App&)> reader) { return window_.read<T>(reader); }

  void open_meeting() {
    window_.on_window([&](wl::App& app) {
      Meeting meeting;
      meeting.id = room_;
      meeting.passwort = kPassword;
      start_meeting(app, meeting);
    });
  }
  // Opens the meeting window and joins with the pre-join page's button; the window's X id.
  std::string join_meeting() {
    open_meeting();
    const std::string id = window_named(kMeetTitle);
    if (id.empty()) return id;
    EXPECT_TRUE(window_.eventually([&] {
      return read<bool>([](wl::App& app) { return app.meet_window->view.devices_loaded; });
    }));
    EXPECT_TRUE(scroll_into_view(id, "beitreten", 600));
    EXPECT_TRUE(click_drawn(id, "beitreten"));
    EXPECT_TRUE(window_.eventually([&] {
      return read<bool>([](wl::App& app) { return app.meet_window->view.session.has_value(); });
    }));
    return id;
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  test::MeetServer server_{test::MeetServerOptions{.sfu = true}};
  test::WindowHarness window_;
  SharedHost shared_;
  std::string room_;
};

// How many of the six bar colours cover at least `least` pixels of BGRA rows.
int bar_colours_present(const std::vector<std::uint8_t>& bgra, int least) {
  int present = 0;
  for (unsigned bar = 0; bar < 6; ++bar) {
    const std::uint8_t* c = test_pattern_bar_colour(bar);
    int count = 0;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
      count += std::abs(bgra[i + 2] - c[0]) <= 24 && std::abs(bgra[i + 1] - c[1]) <= 24 && std::abs(bgra[i] - c[2]) <= 24;
    present += count >= least;
  }
  return present;
}

TEST_F(MeetWindowE2e, JoinedWindowShowsThePicturePeersMovingCamera) {
  auto peer = start_peer("--meetbild", "NativBild");
  ASSERT_TRUE(peer->wait_for_line(std::regex("EREIGNIS Ton verbunden"), 60s)) << peer->output();
  window_.run(shared_, [&] {
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty()) << "no window titled " << kMeetTitle;
    EXPECT_NE(window_.command_on_display("xwininfo -id " + id).find("Width: 920"), std::string::npos);
    auto name = drawn("NativBild", true);
    ASSERT_TRUE(name);
    // The peer's tile is the drawn tile area holding its name.
    std::optional<MeetRect> tile;
    ASSERT_TRUE(window_.eventually([&] {
      window_.on_window([](wl::App&) { clear_recorded_texts(); });
      window_.on_window([&](wl::App&) {
        for (std::size_t i = 0; auto r = find_recorded_area("tile", i); ++i)
          if (r->x0 <= name->x0 && name->x1 <= r->x1 && r->y0 <= name->y0 && name->y1 <= r->y1) tile = r;
      });
      return tile.has_value();
    }));
    std::vector<std::uint8_t> first;
    ASSERT_TRUE(window_.eventually([&] {
      first = pixels(id, *tile);
      return bar_colours_present(first, 200) >= 4;
    }, 5s)) << "the tile shows no camera picture";
    EXPECT_TRUE(window_.eventually([&] { return pixels(id, *tile) != first; }, 5s)) << "the picture stands still";
    save_screen("meet_joined.png");
  });
}

}  // namespace
}  // namespace wl
