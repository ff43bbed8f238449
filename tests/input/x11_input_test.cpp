// Injection into a real X server: a recording window sees what the viewer's messages turn into.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include "hostside/control_loop.h"
#include "platform/clipboard/text_clipboard.h"
#include "input/x_test_display.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using test::SeenEvent;

// Drives HostControl directly with wire messages and checks the result from the receiving side,
// through a separate client window on the same server. The server is shared by the suite, while
// window and control are new for each test.
class X11Input : public test::XServerSuite<1920, 1080> {
 protected:
  void SetUp() override {
    XServerSuite::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so without this check the
    // setup would go on without a server.
    if (IsSkipped()) return;
    window_ = std::make_unique<test::RecordingWindow>(display());
    ASSERT_TRUE(window_->ok());
    auto injector = open_x11_injector(display());
    ASSERT_TRUE(injector.ok()) << injector.error_text();
    ControlLoopDevices devices;
    devices.injector = std::move(*injector);
    control_ = std::make_unique<HostControl>(shared_, [](Bytes) { return true; }, std::move(devices));
  }
  void TearDown() override {
    control_.reset();
    window_.reset();
  }

  // Passes a default CaptureRect; the tests below expect positions to cover the whole 1920x1080
  // screen.
  void act(WireMessage message) { control_->act(message, CaptureRect{}); }

  // Waits for key events of these keysyms in this order (press and release each).
  bool saw_key_sequence(std::vector<std::pair<int, unsigned long>> wanted) {
    return window_->wait_until([&](const std::vector<SeenEvent>& events) {
      // Matches a subsequence: next advances only on the wanted event, and others in between are
      // ignored. The predicate runs again over the whole history at each wake-up, so it has to
      // start from 0.
      std::size_t next = 0;
      for (const SeenEvent& e : events) {
        if (next < wanted.size() && e.type == wanted[next].first && e.keysym == wanted[next].second) ++next;
      }
      return next == wanted.size();
    });
  }
  bool saw_buttons(std::vector<std::pair<int, unsigned>> wanted) {
    return window_->wait_until([&](const std::vector<SeenEvent>& events) {
      std::size_t next = 0;
      for (const SeenEvent& e : events) {
        if (next < wanted.size() && e.type == wanted[next].first && e.button == wanted[next].second) ++next;
      }
      return next == wanted.size();
    });
  }
  bool saw_motion_to(int x, int y) {
    return window_->wait_until([&](const std::vector<SeenEvent>& events) {
      // Only the newest event counts, so wait for each move before sending the next one.
      return !events.empty() && events.back().type == MotionNotify && events.back().x == x && events.back().y == y;
    });
  }

  SharedHost shared_ = std::make_shared<SharedHostState>();
  std::unique_ptr<test::RecordingWindow> window_;
  std::unique_ptr<HostControl> control_;
};


// Absolute positions run from 0 to 10000 across the screen: 5000 gives 960, 540, and 10000 gives
// the last row, 1079 rather than 1080. The relative move starts from the previous result: 480 + 15
// = 495 and 270 - 20 = 250.
TEST_F(X11Input, AbsoluteAndRelativeMovesLandOnTheExpectedPixels) {
  act(wire::MouseAbsolute{5000, 5000});
  EXPECT_TRUE(saw_motion_to(960, 540));
  act(wire::MouseAbsolute{0, 10000});
  EXPECT_TRUE(saw_motion_to(0, 1079));
  act(wire::MouseAbsolute{2500, 2500});
  EXPECT_TRUE(saw_motion_to(480, 270));
  act(wire::MouseRelative{15, -20});
  EXPECT_TRUE(saw_motion_to(495, 250));
}

// Wire buttons 0 to 4 arrive as X buttons 1, 3, 2, 8 and 9, so right and middle swap places. X
// reports the wheel as buttons: 1 becomes one click of button 4, and -2 becomes two clicks of
// button 5.
TEST_F(X11Input, ButtonsAndWheel) {
  act(wire::MouseAbsolute{5000, 5000});
  for (std::uint8_t button : {0, 1, 2, 3, 4}) {
    act(wire::MouseButton{button, true});
    act(wire::MouseButton{button, false});
  }
  act(wire::MouseWheel{1});
  act(wire::MouseWheel{-2});
  EXPECT_TRUE(saw_buttons({{ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 3}, {ButtonRelease, 3},
                           {ButtonPress, 2}, {ButtonRelease, 2}, {ButtonPress, 8}, {ButtonRelease, 8},
                           {ButtonPress, 9}, {ButtonRelease, 9}, {ButtonPress, 4}, {ButtonRelease, 4},
                           {ButtonPress, 5}, {ButtonRelease, 5}, {ButtonPress, 5}, {ButtonRelease, 5}}));
}

// With the second field true, the value selects a named key: 2 is Return, 5 is Left, and 30 to 41
// span F1 to F12. The raw key 0x41 shows up as lowercase a because the window records the
// unshifted keysym.
TEST_F(X11Input, NamedFunctionAndRawKeys) {
  for (std::uint32_t value : {2u, 5u, 30u, 41u}) {
    act(wire::Key{value, true, true});
    act(wire::Key{value, true, false});
  }
  act(wire::RawKey{0x41, false, true});
  act(wire::RawKey{0x41, false, false});
  EXPECT_TRUE(saw_key_sequence({{KeyPress, XK_Return}, {KeyRelease, XK_Return}, {KeyPress, XK_Left},
                                {KeyRelease, XK_Left}, {KeyPress, XK_F1}, {KeyRelease, XK_F1},
                                {KeyPress, XK_F12}, {KeyRelease, XK_F12}, {KeyPress, XK_a}, {KeyRelease, XK_a}}));
}

// With the second field false, the value is a code point. Latin-1 characters have a keysym equal
// to it, as with 0xE9; beyond that X adds 0x01000000, so 0x1F600 becomes 0x0101F600. The window
// looks up the keysym when it handles the event, so a temporary mapping must last until then.
TEST_F(X11Input, UnicodeTextThroughASpareKeycode) {
  for (std::uint32_t character : {0xE9u, 0x1F600u, 0x78u}) {
    act(wire::Key{character, false, true});
    act(wire::Key{character, false, false});
  }
  EXPECT_TRUE(saw_key_sequence({{KeyPress, 0xE9}, {KeyRelease, 0xE9}, {KeyPress, 0x0101F600},
                                {KeyRelease, 0x0101F600}, {KeyPress, XK_x}, {KeyRelease, XK_x}}));
}

// Modifiers go down before Escape and come up after it, in reverse order. Special key 1 is refused
// here, which shows in the status text alone.
TEST_F(X11Input, SpecialKeyTaskManagerSequence) {
  act(wire::SpecialKey{2});
  EXPECT_TRUE(saw_key_sequence({{KeyPress, XK_Control_L}, {KeyPress, XK_Shift_L}, {KeyPress, XK_Escape},
                                {KeyRelease, XK_Escape}, {KeyRelease, XK_Shift_L}, {KeyRelease, XK_Control_L}}));
  EXPECT_EQ(shared_->host_status.get(), "Sondertaste: Task-Manager");
  act(wire::SpecialKey{1});
  EXPECT_EQ(shared_->host_status.get(), "Sondertaste: Ctrl+Alt+Entf nicht erlaubt (Host muss als Dienst laufen)");
}

TEST_F(X11Input, HeldKeyAndButtonAreReleasedWhenTheSessionEnds) {
  act(wire::MouseAbsolute{5000, 5000});
  act(wire::RawKey{0x42, false, true});
  act(wire::MouseButton{0, true});
  act(wire::Key{0xFC, false, true});
  // Confirms that the keys and the button are really down before the session ends; otherwise the
  // releases below would prove little.
  ASSERT_TRUE(saw_key_sequence({{KeyPress, XK_b}, {KeyPress, 0xFC}}));
  ASSERT_TRUE(saw_buttons({{ButtonPress, 1}}));
  control_->end();
  // The history is never cleared, so the earlier presses are matched again. The key pressed last
  // is released first.
  EXPECT_TRUE(saw_key_sequence({{KeyPress, XK_b}, {KeyPress, 0xFC}, {KeyRelease, 0xFC}, {KeyRelease, XK_b}}));
  EXPECT_TRUE(saw_buttons({{ButtonPress, 1}, {ButtonRelease, 1}}));
}

// Uses a server of its own, since stopping the suite's shared one would break the other tests.
TEST(LostXServer, InjectorAndClipboardOutliveTheirServer) {
  std::string why;
  auto server = test::XServer::start({640, 480}, &why);
  if (!server) GTEST_SKIP() << "kein X-Server: " << why;
  auto injector = open_x11_injector(server->display());
  auto clipboard = open_x11_clipboard(server->display());
  ASSERT_TRUE(injector.ok() && clipboard.ok());
  // Shows that writing works while the server lives, so the later failure comes from losing it.
  ASSERT_TRUE((*clipboard)->write_text("vorher").ok());
  server.reset();
  // These sends return nothing to check; the point is that the process survives them, as Xlib's
  // default handler exits the program on a lost connection.
  for (int i = 0; i < 3; ++i) {
    (*injector)->send_mouse({100, 100, 0, mouse_flag::move});
    (*injector)->send_key({0x41, 0, 0});
  }
  EXPECT_FALSE((*injector)->type_character(U'x', true).ok());
  auto read = (*clipboard)->read_text();
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE((*clipboard)->write_text("nachher").ok());
  // Destroys both inside the test, so that cleanup without a server is covered too.
  injector->reset();
  clipboard->reset();
}

}  // namespace
}  // namespace wl
