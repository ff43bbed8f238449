// The tray on a private Xvfb with the test tray manager, clicked and hovered through xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/system/desktop.h"
#include "platform/tray/x_tray.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"
#include "tray/tray.h"

// After everything else: Xlib's macros (None, Status, Bool) would break the other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace wl::tray {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

const std::string bin_dir = WENDLOOP_TEST_BIN_DIR;
constexpr auto bound = 20s;

// Polls every 20 ms, because the tray thread and the helper processes report nothing back when
// they are done. The condition runs many times, so it must bear repetition. It is tried once more
// after the deadline, so a change during the last sleep still counts.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = bound) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Runs the command through the shell and blocks until its output ends. The exit status is dropped,
// and a pipe that can't be opened gives an empty string, so callers can judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // fgets stops at a newline or after 255 characters. As the pieces are simply joined, a longer
    // line arrives whole.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The channels are ints rather than bytes so that pixel() can return -1 for a failed read, which
// equals none of the expected colours.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << c.r << "," << c.g << "," << c.b; }

// One X server for the whole binary: the tray thread's state is process-wide anyway.
class TrayOnX : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The three objects are plain pointers that are
  // never deleted, so a tray thread can't outlive its state or lose its server while static
  // objects are destroyed. If the server doesn't start, server_ stays null and SetUp skips each
  // test.
  static void SetUpTestSuite() {
    std::string why;
    server_ = test::XServer::start({.width = 640, .height = 480}, &why).release();
    if (!server_) return;
    server_->use_for_process();
    display_ = XOpenDisplay(server_->display().c_str());
    shared_ = new SharedHost(std::make_shared<SharedHostState>());
  }

  // The shared state outlives each test, so its fields are put back here; otherwise the ID or a
  // running session of the test before would colour the next icon. A skip leaves the test body
  // out, but TearDown still runs and has to cope with nothing started.
  void SetUp() override {
    if (!server_ || !display_) GTEST_SKIP() << "kein Xvfb";
    platform::set_window_front_handler([this] { ++fronts_; });
    env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
    env_.set("TN_CONFIG", (dir_ / "tn").string());
    // Nothing listens at this path, so no notification service can be reached and balloons have to
    // go through the tray. The one test that wants a service sets its own address over this one.
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    std::filesystem::create_directories(dir_ / "tn");
    (*shared_)->own_id.set("");
    (*shared_)->viewer_running = false;
    (*shared_)->host_session_running = false;
    (*shared_)->session_status.set("Keine aktive Sitzung");
  }

  // The order matters: the icon is removed while the tray host still lives, then its window has to
  // be gone before the host ends. The front handler is cleared because it holds this fixture's
  // address. icon_ is 0 if nothing docked, and then there is nothing to wait for.
  void TearDown() override {
    remove_tray_icon();
    if (icon_ != 0) wait_until([&] { return !window_exists(icon_); });
    tray_host_.reset();
    platform::set_window_front_handler(nullptr);
  }

  // May be called again within a test: the new process replaces the one held in tray_host_.
  void start_tray_host(bool visual) {
    std::vector<std::string> argv{bin_dir + "/tests/support/trayhost/wl_test_trayhost"};
    if (visual) argv.push_back("--visual");
    tray_host_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{{"DISPLAY", server_->display()}});
    // A failed ASSERT leaves only this function, not the calling test, which then goes on and
    // fails at its own wait for the dock line.
    ASSERT_TRUE(tray_host_->wait_for_line(std::regex("^ready$"), bound));
  }

  // The docked icon window and its depth, once the tray reports it.
  std::pair<unsigned long, int> wait_for_dock() {
    // The window number is captured without its 0x and read in base 16: "dock 0x400003 32" gives
    // window 4194307 and depth 32. A timeout gives {0, 0}, which the tests check for. The window
    // is also kept in icon_ for TearDown.
    auto line = tray_host_->wait_for_line(std::regex("^dock 0x([0-9a-f]+) ([0-9]+)$"), bound);
    if (!line) return {0, 0};
    icon_ = std::stoul((*line)[1], nullptr, 16);
    return {icon_, std::stoi((*line)[2])};
  }

  bool window_exists(unsigned long window) {
    XWindowAttributes at{};
    // Xlib's default handler ends the process on a BadWindow error, and a vanished window is a
    // normal answer here. XGetWindowAttributes waits for the server's reply, so the error arrives
    // before the old handler is put back. The handler is process-wide, not per display.
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool exists = XGetWindowAttributes(display_, window, &at) != 0;
    XSetErrorHandler(old);
    return exists;
  }

  // Reads from the root window, so the result is what the screen shows there, including the
  // windows on top. The point has to lie on the screen, or the server answers with BadMatch. The
  // shifts take 8 bits a channel with red highest: 0x8B95AB becomes 139,149,171.
  Rgb pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
            static_cast<int>(value & 0xff)};
  }

  // The icon sits at (4, 4) with size 24 in the test tray: centre, dark ring and outer ring.
  Rgb centre() { return pixel(4 + 12, 4 + 12); }
  // The centre is (16, 16). This point is (16, 11), five pixels above it, and outer() reads (16,
  // 6), ten above.
  Rgb ring() { return pixel(4 + 12, 4 + 7); }
  Rgb outer() { return pixel(4 + 12, 4 + 2); }

  // The window must still exist, as no error handler is set here. A missing property leaves data
  // null and gives an empty text. The length 1024 counts units of four bytes, so up to 4096 bytes
  // are read, and count equals bytes for a property of format 8.
  std::string icon_name(unsigned long window) {
    Atom name = XInternAtom(display_, "_NET_WM_NAME", False), type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &rest,
                           &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return text;
  }

  // The mapped override-redirect window on the root (the open menu or tooltip), if any.
  std::optional<XWindowAttributes> popup() {
    // XQueryTree lists children from bottom to top and a later match overwrites an earlier one, so
    // the topmost popup wins. It doesn't tell a menu from a tooltip; callers that need the menu
    // also check the height.
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<XWindowAttributes> found;
    XQueryTree(display_, root, &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes at{};
      if (XGetWindowAttributes(display_, children[i], &at) && at.override_redirect && at.map_state == IsViewable)
        found = at;
    }
    if (children) XFree(children);
    return found;
  }

  // Returns when xdotool has exited, not when the tray has reacted, so callers poll for the
  // effect.
  void xdotool(const std::string& arguments) { (void)run("DISPLAY=" + server_->display() + " xdotool " + arguments); }

  static inline test::XServer* server_ = nullptr;
  static inline Display* display_ = nullptr;
  static inline SharedHost* shared_ = nullptr;
  test::TempDir dir_;
  test::ScopedEnv env_;
  std::unique_ptr<ChildProcess> tray_host_;
  unsigned long icon_ = 0;
  // Atomic so that the front handler may count on another thread while the test polls.
  std::atomic<int> fronts_{0};
};

// The outer ring's colour carries the state in these tests: grey without an own ID, blue with one,
// green while a viewer or a host session runs.
const Rgb white{255, 255, 255}, dark{11, 17, 29}, grey{139, 149, 171}, blue{56, 189, 248}, green{34, 197, 94};

TEST_F(TrayOnX, DocksWithTheArgbVisualAndShowsTheHostState) {
  start_tray_host(true);
  spawn_tray_thread(*shared_);
  auto [icon, depth] = wait_for_dock();
  ASSERT_NE(icon, 0u);
  EXPECT_EQ(depth, 32);
  EXPECT_TRUE(tray_running());
  EXPECT_TRUE(wait_until([&] { return outer() == grey; })) << outer();
  EXPECT_EQ(centre(), white);
  EXPECT_EQ(ring(), dark);
  // The empty own ID is expected as "Starte...", and the status "Keine aktive Sitzung" from SetUp
  // as "Bereit für Verbindungen".
  EXPECT_EQ(icon_name(icon), "Wendloop 0.29.4\nStarte...\nBereit für Verbindungen");

  (*shared_)->own_id.set("123456789");
  // Nothing tells the tray of the change; the test only sets the shared state and waits until the
  // tray thread has picked it up.
  EXPECT_TRUE(wait_until([&] { return outer() == blue; })) << outer();
  EXPECT_TRUE(wait_until([&] { return icon_name(icon) == "Wendloop 0.29.4\nID 123 456 789\nBereit für Verbindungen"; }))
      << icon_name(icon);
  (*shared_)->viewer_running = true;
  EXPECT_TRUE(wait_until([&] { return outer() == green; })) << outer();
  (*shared_)->viewer_running = false;
  // The ring has to return to blue first, so that the next green can only come from
  // host_session_running.
  EXPECT_TRUE(wait_until([&] { return outer() == blue; })) << outer();
  (*shared_)->host_session_running = true;
  EXPECT_TRUE(wait_until([&] { return outer() == green; })) << outer();
  EXPECT_EQ(centre(), white);
}

TEST_F(TrayOnX, WithoutVisualTheIconIsShapedAndComesBackWithANewTray) {
  start_tray_host(false);
  spawn_tray_thread(*shared_);
  auto [icon, depth] = wait_for_dock();
  ASSERT_NE(icon, 0u);
  EXPECT_EQ(depth, DefaultDepth(display_, DefaultScreen(display_)));
  int count = 0, ordering = 0;
  XRectangle* rectangles = nullptr;
  // An unshaped window reports a single rectangle, so more than one means that the shape has been
  // set. Each poll frees the list of the poll before, and the last list is freed after the loop.
  ASSERT_TRUE(wait_until([&] {
    if (rectangles) XFree(rectangles);
    rectangles = XShapeGetRectangles(display_, icon, ShapeBounding, &count, &ordering);
    return count > 1;  // a circle, not the window's square
  }));
  if (rectangles) XFree(rectangles);
  EXPECT_TRUE(wait_until([&] { return ring() == dark; })) << ring();
  // (4, 4) is the corner of the icon's square and lies outside the circle.
  EXPECT_EQ(pixel(4, 4), (Rgb{0x30, 0x30, 0x30}));  // the tray shows through the corner

  tray_host_->kill(9);  // the tray dies: no icon may stay behind on the root window
  ASSERT_TRUE(tray_host_->wait_exit(bound));
  EXPECT_TRUE(wait_until([&] { return !window_exists(icon); }));
  // The thread must outlive the loss of its tray, since the new host below gets its icon without
  // another spawn_tray_thread call.
  EXPECT_TRUE(tray_running());
  start_tray_host(true);
  auto [again, again_depth] = wait_for_dock();
  EXPECT_NE(again, 0u);
  EXPECT_EQ(again_depth, 32);
}

TEST_F(TrayOnX, ALateTrayGetsTheIcon) {
  spawn_tray_thread(*shared_);
  ASSERT_TRUE(tray_running());
  // Without this pause the host could be up before the thread first looks, and the test would no
  // longer cover the late case.
  std::this_thread::sleep_for(300ms);  // the tray thread looks for a tray and finds none
  start_tray_host(false);
  EXPECT_NE(wait_for_dock().first, 0u);
}

TEST_F(TrayOnX, BalloonsGoToTheTrayWithoutNotificationService) {
  start_tray_host(false);
  show_tray_balloon("Wendloop", "vorher");  // no tray yet: nothing, and no crash
  spawn_tray_thread(*shared_);
  ASSERT_NE(wait_for_dock().first, 0u);
  std::string long_text(300, 'x');
  platform::show_tray_balloon("Wendloop", long_text);
  auto line = tray_host_->wait_for_line(std::regex("^balloon Wendloop: (x+)$"), bound);
  ASSERT_TRUE(line);
  // 300 characters go in and 255 must arrive: an overlong text is cut, not dropped.
  EXPECT_EQ((*line)[1].size(), 255u);
  // Checked only after the later balloon has arrived, so an earlier one that had been queued would
  // already be in the output.
  EXPECT_EQ(tray_host_->output().find("vorher"), std::string::npos);
}

TEST_F(TrayOnX, BalloonsBecomeDesktopNotifications) {
  ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address",
                    "--address=unix:path=" + (dir_ / "bus").string()});
  auto address = bus.wait_for_line(std::regex("^(unix:path=.*)$"), bound);
  if (!address) GTEST_SKIP() << "dbus-daemon startet nicht";
  // The address the daemon printed is used. It is set before the tray thread starts, and notifyd
  // is ready before the balloon is shown, so the service can be found at the first try.
  env_.set("DBUS_SESSION_BUS_ADDRESS", (*address)[1]);
  ChildProcess notifyd({bin_dir + "/tests/support/notifyd/wl_test_notifyd"}, {{"DBUS_SESSION_BUS_ADDRESS", (*address)[1]}});
  ASSERT_TRUE(notifyd.wait_for_line(std::regex("^ready$"), bound));
  start_tray_host(false);
  spawn_tray_thread(*shared_);
  ASSERT_NE(wait_for_dock().first, 0u);
  platform::show_tray_balloon("Wendloop", "Jemand moechte sich mit diesem Computer verbinden.");
  EXPECT_TRUE(notifyd.wait_for_line(std::regex("^notify Wendloop\\|Jemand moechte sich mit diesem Computer verbinden\\.$"),
                                    bound));
  // The notification has arrived by now; a balloon in the tray as well would show the message
  // twice.
  EXPECT_EQ(tray_host_->output().find("balloon"), std::string::npos);
}

TEST_F(TrayOnX, TheShowMessageBringsTheWindowForwardAndOddMessagesAreIgnored) {
  start_tray_host(false);
  spawn_tray_thread(*shared_);
  ASSERT_NE(wait_for_dock().first, 0u);
  // Set so that the last check can show that the proper message clears it.
  set_hidden_in_tray(true);
  // Odd messages first: a wrong format, a wrong atom, to every window of the class.
  Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display_, root, &root, &parent, &children, &count);
  Atom show = XInternAtom(display_, "TarnovelleShowWindow", False);
  for (unsigned int i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(display_, children[i], &hint)) continue;
    bool ours = std::string(hint.res_class ? hint.res_class : "") == "TarnovelleTray";
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (!ours) continue;
    // Each message has one fault: the right atom with format 8 or 16, then format 32 with a wrong
    // atom.
    for (auto [type, format] : {std::pair{show, 8}, std::pair{show, 16}, std::pair{XA_STRING, 32}}) {
      XClientMessageEvent message{};
      message.type = ClientMessage;
      message.window = children[i];
      message.message_type = type;
      message.format = format;
      XSendEvent(display_, children[i], False, NoEventMask, reinterpret_cast<XEvent*>(&message));
    }
  }
  if (children) XFree(children);
  // Makes the server handle the odd messages before the proper one is sent, so the tray gets them
  // first.
  XSync(display_, False);
  EXPECT_EQ(platform::broadcast_show_window(), 1);
  EXPECT_TRUE(wait_until([&] { return fronts_.load() > 0; }));
  // The wait above ends at the first count. This pause gives a wrongly accepted message time to
  // raise it to two.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fronts_.load(), 1);  // only the proper message counted
  EXPECT_FALSE(hidden_in_tray());
}

TEST_F(TrayOnX, RightClickMenuCopiesTheIdAndSwitchesAutostart) {
  start_tray_host(false);
  spawn_tray_thread(*shared_);
  ASSERT_NE(wait_for_dock().first, 0u);
  (*shared_)->own_id.set("123456789");

  // (16, 16) is the icon's centre, and button 3 is the right one.
  xdotool("mousemove 16 16 click 3");
  ASSERT_TRUE(wait_until([&] { return popup().has_value() && popup()->height > 60; }));
  XWindowAttributes menu = *popup();
  // Four rows share the height left after 4 and 7 pixels. With a height of 111 a row is 25 high,
  // and row_centre(1) is menu.y + 2 + 25 + 12, so menu.y + 39.
  const int row = (menu.height - 4 - 7) / 4;
  auto row_centre = [&](int index) { return menu.y + 2 + row * index + row / 2; };
  // No autostart yet: the check column of the third row is plain.
  auto dark_pixels_in_check_column = [&](int index) {
    int dark_count = 0;
    // Covers a third of a row above and below the centre: for a row of 25 that is 17 lines of 18
    // pixels.
    for (int y = row_centre(index) - row / 3; y <= row_centre(index) + row / 3; ++y)
      for (int x = menu.x + 6; x < menu.x + 24; ++x) {
        Rgb c = pixel(x, y);
        // The sum of the channels decides: the dark colour 11,17,29 gives 57 and counts, white
        // gives 765 and doesn't.
        if (c.r + c.g + c.b < 300) ++dark_count;
      }
    return dark_count;
  };
  EXPECT_EQ(dark_pixels_in_check_column(2), 0);
  xdotool("key Escape");
  // The menu must be gone before the next click, or the next wait would be met by the old one.
  ASSERT_TRUE(wait_until([&] { return !popup().has_value(); }));

  xdotool("mousemove 16 16 click 3");
  ASSERT_TRUE(wait_until([&] { return popup().has_value() && popup()->height > 60; }));
  // Reuses the position measured at the first opening, which relies on the same click point
  // opening the menu in the same place.
  xdotool("mousemove " + std::to_string(menu.x + 40) + " " + std::to_string(row_centre(1)) + " click 1");
  ASSERT_TRUE(wait_until([&] { return !popup().has_value(); }));
  // The clipboard is served by the program that owns it, so xclip has to ask the tray. The timeout
  // keeps one unanswered request from blocking the poll.
  EXPECT_TRUE(wait_until([&] {
    return run("DISPLAY=" + server_->display() + " timeout 5 xclip -selection clipboard -o 2>/dev/null") ==
           "123 456 789";
  }));

  xdotool("mousemove 16 16 click 3");
  ASSERT_TRUE(wait_until([&] { return popup().has_value() && popup()->height > 60; }));
  xdotool("mousemove " + std::to_string(menu.x + 40) + " " + std::to_string(row_centre(2)) + " click 1");
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "config" / "autostart" / "Wendloop.desktop"); }));
  // The tray's own balloon says so, as there is no notification service here.
  EXPECT_TRUE(tray_host_->wait_for_line(std::regex("^balloon Wendloop: Startet ab jetzt automatisch mit Windows\\.$"), bound));

  xdotool("mousemove 16 16 click 3");
  ASSERT_TRUE(wait_until([&] { return popup().has_value() && popup()->height > 60; }));
  EXPECT_TRUE(wait_until([&] { return dark_pixels_in_check_column(2) > 0; }));
  // The third Down reaches row index 2, and Return switches autostart off again, which has to
  // delete the file.
  xdotool("key Down key Down key Down key Return");  // from nothing lit: open, copy, autostart
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(dir_ / "config" / "autostart" / "Wendloop.desktop"); }));
}

TEST_F(TrayOnX, HoverShowsTheTooltip) {
  start_tray_host(false);
  spawn_tray_thread(*shared_);
  ASSERT_NE(wait_for_dock().first, 0u);
  // Moves away first, as the menu test leaves the pointer on the icon and a tooltip needs the
  // pointer to enter it.
  xdotool("mousemove 300 300");
  xdotool("mousemove 16 16");
  EXPECT_TRUE(wait_until([&] { return popup().has_value(); }));
  xdotool("mousemove 300 300");
  EXPECT_TRUE(wait_until([&] { return !popup().has_value(); }));
}

// Last: it takes the X server away from the tray.
TEST_F(TrayOnX, ALostDisplayEndsTheTrayThread) {
  std::string why;
  auto other = test::XServer::start({.width = 320, .height = 240}, &why);
  if (!other) GTEST_SKIP() << why;
  // Set before the thread starts, so that the tray connects to the second server. display_ stays
  // on the suite's server, which survives this test.
  env_.set("DISPLAY", other->display());
  spawn_tray_thread(*shared_);
  ASSERT_TRUE(tray_running());
  // Gives the thread time to connect; otherwise it could end because it never reached a server
  // rather than because it lost one.
  std::this_thread::sleep_for(300ms);
  ::kill(other->pid(), SIGKILL);
  // Xlib's default answer to a broken connection is to exit the process, so the tray has to end
  // its thread in a way that leaves the process running.
  EXPECT_TRUE(wait_until([] { return !tray_running(); }));
  env_.set("DISPLAY", server_->display());
}

}  // namespace
}  // namespace wl::tray
