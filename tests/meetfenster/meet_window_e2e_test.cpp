// The meeting window of the home program in real windows on a private X server, used as a person uses it:
// the loopback meeting server, headless meeting clients of the real program as the other participants,
// xdotool clicks where the window laid out its areas, and the window's pixels read back from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "app/meeting_start.h"
#include "meet/meet_api.h"
#include "meetfenster/meet_widgets.h"
#include "meetfenster/meet_window.h"
#include "meetvideo/test_pattern.h"
#include "platform/gui/gui_window.h"
#include "platform/system/desktop.h"
#include "shared/runtime.h"
#include "tray/tray.h"
#include "support/relay/test_relay.h"
#include "support/meetserver/meet_role_env.h"
#include "support/meetserver/meet_server.h"
#include "support/window_harness.h"

#include <X11/Xlib.h>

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
  explicit MeetWindowE2e(bool window_manager = false)
      : window_({.title = "Wendloop Meetingtest", .width = 640, .height = 480, .screen_width = 1700,
                 .screen_height = 1000, .full_update = true, .bound = 60s, .window_manager = window_manager}) {}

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
    // xwininfo, not xdotool: under a reparenting window manager only its absolute corner is right.
    const std::string info = window_.command_on_display("xwininfo -id " + id);
    std::smatch m;
    if (std::regex_search(info, m, std::regex(R"(Absolute upper-left X: +(-?\d+)\s+Absolute upper-left Y: +(-?\d+))")))
      at = {std::stoi(m[1]), std::stoi(m[2])};
    return at;
  }

  // Where the meeting window (or its mini window) drew the area or text in a frame after this call.
  std::optional<MeetRect> drawn(const std::string& name, bool text = false,
                                std::optional<std::chrono::milliseconds> bound = {}) {
    std::optional<MeetRect> found;
    window_.eventually([&] {
      window_.on_window([](wl::App&) { clear_recorded_texts(); });
      window_.on_window([&](wl::App&) { found = text ? find_recorded_text(name) : find_recorded_area(name); });
      return found.has_value();
    }, bound);
    return found;
  }
  void click_in(const std::string& id, const MeetRect& r) {
    window_.xdotool("mousemove --window " + id + " " + std::to_string(int(r.centre_x())) + " " +
                    std::to_string(int(r.centre_y())) + " click 1");
  }
  // The area once two frames drew it at the same place (a floating area settles after it first shows).
  std::optional<MeetRect> settled(const std::string& name) {
    std::optional<MeetRect> found;
    window_.eventually([&] {
      auto first = drawn(name);
      found = drawn(name);
      return first && found && first->x0 == found->x0 && first->y0 == found->y0 && first->x1 == found->x1 &&
             first->y1 == found->y1;
    });
    return found;
  }
  bool click_drawn(const std::string& id, const std::string& area) {
    auto r = settled(area);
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

  // The window manager's close, as its title bar button asks for it: unlike its Alt+F4, which now
  // and then never fired under load (the window had the focus and got no close), it names the window.
  void close_by_window_manager(const std::string& id) {
    Display* display = XOpenDisplay(window_.display().c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(id);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or task bar: what a person clicked
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
  }

  std::string property(const std::string& id, const std::string& name) {
    return window_.command_on_display("xprop -id " + id + " " + name);
  }

  // Any pixel within `radius` of the point near the colour.
  bool colour_near(const std::string& id, float x, float y, int radius, Rgba colour, int tolerance = 40) {
    auto rows = pixels(id, {x - radius, y - radius, x + radius + 1, y + radius + 1});
    for (std::size_t i = 0; i + 3 < rows.size(); i += 4)
      if (test::near({rows[i + 2], rows[i + 1], rows[i], 255}, colour, tolerance)) return true;
    return false;
  }
  MeetPalette palette() { return read<MeetPalette>([](wl::App&) { return current_meet_palette(); }); }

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
    // The window's own atlas holds the meeting sizes: the 11.5-point pill text comes from a font baked near
    // its size, not from the home window's 14-point body font scaled down.
    std::optional<DrawnText> pill;
    window_.on_window([&](wl::App&) { pill = find_recorded_drawing("Einladung"); });
    ASSERT_TRUE(pill);
    EXPECT_NEAR(pill->baked_size, 11.5f, 0.5f);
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

TEST_F(MeetWindowE2e, GreetingRaisesTheChatBadgeAndEnterSendsTheTypedLine) {
  std::unique_ptr<ChildProcess> peer;
  window_.run(shared_, [&] {
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty());
    const MeetPalette p = palette();
    auto chat = drawn("Chat");
    ASSERT_TRUE(chat);
    auto badge_shows = [&] { return colour_near(id, chat->x1 - 5, chat->y0 + 5, 2, p.danger); };
    EXPECT_FALSE(badge_shows());
    peer = start_peer("--meettest", "NativTest", 60);
    EXPECT_TRUE(window_.eventually(badge_shows)) << "no unread badge on the chat button\n" << peer->output();
    save_screen("meet_badge.png");

    click_in(id, *chat);
    EXPECT_TRUE(window_.eventually([&] { return !badge_shows(); })) << "the open chat keeps the badge";
    auto send = drawn("send");
    ASSERT_TRUE(send);
    click_in(id, {send->x0 - 60, send->y0, send->x0 - 40, send->y1});  // the message field left of it
    window_.type("Hallo vom Fenster");
    window_.key("Return");
    EXPECT_TRUE(peer->wait_for_line(std::regex("EREIGNIS Chat.*Hallo vom Fenster"), 30s)) << peer->output();
  });
}

TEST_F(MeetWindowE2e, AdmitAllLetsTheWaitingClientIn) {
  server_.set_lobby_default(true);
  room_ = server_.add_meeting("Warteraumtest", kPassword);
  std::unique_ptr<ChildProcess> guest;
  window_.run(shared_, [&] {
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty());
    guest = start_peer("--meettest", "NativGast", 60);
    auto admit = settled("Alle einlassen");
    ASSERT_TRUE(admit) << "no waiting notice\n" << guest->output();
    EXPECT_TRUE(drawn("NativGast wartet vor der Tür", true));
    EXPECT_EQ(guest->output().find("Willkommen"), std::string::npos) << "let in before anybody admitted it";
    click_in(id, *admit);
    EXPECT_TRUE(guest->wait_for_line(std::regex("EREIGNIS Willkommen"), 30s)) << guest->output();

    EXPECT_TRUE(drawn("NativGast", true));
  });
}

TEST_F(MeetWindowE2e, InvitationPillCopiesTheInvitationAndSaysSo) {
  window_.run(shared_, [&] {
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty());
    const std::string invitation = read<std::string>([](wl::App& app) {
      return meeting_invitation_text(*app.meet_window->meeting);
    });
    ASSERT_NE(invitation.find(room_), std::string::npos);
    ASSERT_TRUE(click_drawn(id, "link"));
    EXPECT_TRUE(window_.eventually([&] { return window_.clipboard() == invitation; })) << window_.clipboard();
    // The notice: a pill in the accent colour low in the middle of the window, with its text.
    const MeetPalette p = palette();
    EXPECT_EQ(read<std::string>([](wl::App& app) { return app.meet_window->view.notice.value_or(""); }),
              "Link kopiert");
    EXPECT_TRUE(window_.eventually([&] { return colour_near(id, 460, 600 - 90 - 6, 3, p.accent, 20); }));
  });
}

TEST_F(MeetWindowE2e, SteuernHandsOverToTheOfferedHostWithItsStoredPassword) {
  test::TestRelay relay;
  const auto relay_env = test::loopback_relay_env(relay.url());
  for (auto& [key, value] : relay_env) env_.set(key, value);
  shared_->relay_url = relay.url();
  install_process_runtime();  // the viewer session of the hand-over runs there
  auto host_env = relay_env;
  host_env["TN_PASSWORD"] = "host-pw";
  test::HeadlessHost host = window_.start_headless_host(dir_ / "host", host_env);
  ASSERT_FALSE(host.id.empty());
  std::unique_ptr<ChildProcess> offerer;
  window_.run(
      shared_,
      [&] {
        const std::string id = join_meeting();
        ASSERT_FALSE(id.empty());
        offerer = start_peer("--meetsteuer", "NativSteuer", 90, {host.id});
        ASSERT_TRUE(offerer->wait_for_line(std::regex("STEUERTEST FREIGEGEBEN"), 60s)) << offerer->output();
        ASSERT_TRUE(click_drawn(id, "Chat"));
        ASSERT_TRUE(click_drawn(id, "Leute"));
        auto steuern = settled("Steuern");
        ASSERT_TRUE(steuern) << "no Steuern for the offering participant";
        window_.xdotool("mousemove --window " + id + " " + std::to_string(int(steuern->centre_x())) + " " +
                        std::to_string(int(steuern->centre_y())));
        EXPECT_TRUE(drawn("NativSteuer mit Wendloop fernsteuern", true)) << "hover text";
        click_in(id, *steuern);
        EXPECT_TRUE(window_.eventually([&] {
          return read<bool>([](wl::App& app) { return app.page == Page::Start; });
        }));
        EXPECT_TRUE(std::regex_search(read<std::string>([](wl::App& app) { return app.status_text; }),
                                      std::regex(R"(^Verbindung zu \d{3} \d{3} \d{3})")));
        EXPECT_TRUE(host.process->wait_for_line(std::regex(R"(^ID \d+ \| .* \| (Eingehende Verbindung|Verbunden))"), 60s))
            << host.process->output();
        save_screen("meet_handover.png");
      },
      [&](wl::App& app) { app.book.set_password(host.id, std::string("host-pw")); });
}

// Minimising and keeping a window above are the window manager's work.
class MeetWindowManaged : public MeetWindowE2e {
 protected:
  MeetWindowManaged() : MeetWindowE2e(true) {}
};

TEST_F(MeetWindowManaged, SharingMinimisesIntoTheMiniWindowAndStoppingBringsTheWindowBack) {
  auto viewer = start_peer("--meetempfang", "NativAuge", 40);
  ASSERT_TRUE(viewer->wait_for_line(std::regex("EREIGNIS Antwort eingespielt"), 60s)) << viewer->output();
  window_.run(shared_, [&] {
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(click_drawn(id, "Bildschirm teilen"));
    const std::string monitor = read<std::string>([](wl::App& app) {
      const ShareMonitor& m = app.meeting_ui.share_monitors.at(0);
      return m.name + "  \u00B7  " + std::to_string(m.width) + "\u00D7" + std::to_string(m.height);
    });
    // With more than the one screen to offer, a picker asks first.
    auto iconic = [&] { return property(id, "WM_STATE").find("Iconic") != std::string::npos; };
    EXPECT_TRUE(window_.eventually([&] {
      if (auto button = drawn(monitor, false, 200ms)) click_in(id, *button);
      return iconic();
    })) << property(id, "WM_STATE");
    const std::string mini = window_named("Meeting");
    ASSERT_FALSE(mini.empty()) << "no mini window";
    EXPECT_NE(property(mini, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos)
        << property(mini, "_NET_WM_STATE");
    save_screen("meet_mini.png");
    EXPECT_TRUE(viewer->wait_for_line(std::regex(R"(ZAHLEN .*schirm_bilder=[1-9])"), 90s)) << viewer->output();

    window_.xdotool("windowactivate --sync " + id);  // back from the task list, as a person would
    ASSERT_TRUE(click_drawn(id, "Teilen beenden"));
    EXPECT_TRUE(window_.eventually([&] {
      return window_.xdotool("search --onlyvisible --name '^Meeting$' 2>/dev/null | head -1").empty();
    })) << "the mini window stayed";
    EXPECT_TRUE(window_.eventually([&] { return window_.xdotool("getactivewindow") == id; }));
    EXPECT_EQ(property(id, "WM_STATE").find("Iconic"), std::string::npos);
  });
}

TEST_F(MeetWindowManaged, HomeWindowHidesToTheTrayAndComesBackWhileTheMeetingGoesOn) {
  ChildProcess tray_host({std::string(WENDLOOP_TEST_BIN_DIR) + "/tests/support/trayhost/wl_test_trayhost"},
                         {{"DISPLAY", window_.display()}});
  ASSERT_TRUE(tray_host.wait_for_line(std::regex("^ready$"), 60s));
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "kein-bus").string());
  platform::set_window_front_handler([] {  // what the program's window layer does for the tray
    gui::request_root_to_front();
    tray::set_hidden_in_tray(false);
  });
  tray::spawn_tray_thread(shared_);
  std::unique_ptr<ChildProcess> peer;
  window_.run(shared_, [&] {
    ASSERT_TRUE(window_.eventually([] { return tray::tray_running(); }));
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty());
    auto viewable = [&](const std::string& window) {
      return window_.command_on_display("xwininfo -id " + window).find("IsViewable") != std::string::npos;
    };
    close_by_window_manager(window_.window_id());
    EXPECT_TRUE(window_.eventually([&] { return !viewable(window_.window_id()); })) << "the home window stayed";
    EXPECT_TRUE(tray::hidden_in_tray());
    // The meeting window goes on: a newcomer's greeting still raises its badge.
    peer = start_peer("--meettest", "NativTest", 90);
    auto chat = drawn("Chat");
    ASSERT_TRUE(chat);
    const MeetPalette p = palette();
    EXPECT_TRUE(viewable(id));
    EXPECT_TRUE(window_.eventually([&] { return colour_near(id, chat->x1 - 5, chat->y0 + 5, 2, p.danger); }));
    tray::bring_window_to_front();
    EXPECT_TRUE(window_.eventually([&] { return viewable(window_.window_id()); })) << "the home window stayed hidden";
    EXPECT_TRUE(viewable(id));
    EXPECT_TRUE(read<bool>([](wl::App& app) { return app.meet_window->open && app.meet_window->view.session; }));
  });
  tray::remove_tray_icon();
  platform::set_window_front_handler(nullptr);
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

int thread_count() { return int(thread_ids().size()); }

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The threads not in `before`, each with its name and where it waits, so a failure says which one stayed.
std::string threads_since(const std::set<std::string>& before) {
  std::string listed;
  for (const std::string& id : thread_ids()) {
    if (before.contains(id)) continue;
    const std::filesystem::path task = std::filesystem::path("/proc/self/task") / id;
    const std::string call = first_line(task / "syscall");
    listed += id + " " + first_line(task / "comm") + " (" + first_line(task / "wchan") + ", Aufruf " +
              call.substr(0, call.find(' ')) + ")\n";
  }
  return listed;
}

TEST_F(MeetWindowManaged, ClosingTheWindowLeavesTheMeetingAndNoThreadBehind) {
  auto peer = start_peer("--meettest", "NativTest", 90);
  ASSERT_TRUE(peer->wait_for_line(std::regex("EREIGNIS Willkommen"), 60s)) << peer->output();
  window_.run(shared_, [&] {
    // The count is taken after a whole frame: the home page starts its own background thread (the
    // friends' sync) in its first frame, which a loaded machine may draw only after the probe began.
    window_.on_window([](wl::App&) {});
    const int before = thread_count();
    const std::set<std::string> ids_before = thread_ids();
    const std::string id = join_meeting();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(peer->wait_for_line(std::regex("EREIGNIS Dazu"), 30s)) << peer->output();
    close_by_window_manager(id);
    EXPECT_TRUE(peer->wait_for_line(std::regex("EREIGNIS Weg"), 30s)) << peer->output();
    EXPECT_TRUE(window_.eventually([&] { return !read<bool>([](wl::App& app) { return app.meet_window->open; }); }));
    EXPECT_TRUE(window_.xdotool("search --onlyvisible --name '^Wendloop Meet$' 2>/dev/null | head -1").empty());
    EXPECT_TRUE(window_.eventually([&] { return thread_count() <= before; }))
        << thread_count() << " > " << before << "\n" << threads_since(ids_before);
  });
}

}  // namespace
}  // namespace wl
