// The keyboard capture against real, non-XTEST keys: Xorg with an inputtest keyboard, whose keys come
// as a physical keyboard's do, through its slave device and the master it is attached to.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/input/key_capture.h"
#include "support/xserver/input_test_device.h"
#include "support/xserver/x_server.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;

class KeyCaptureOnXorg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::start({.width = 800, .height = 600, .kind = XServerKind::XorgDummy, .input_test_devices = true},
                             &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
    keyboard_ = InputTestDevice::open(server_->keyboard_socket(), &why);
    ASSERT_TRUE(keyboard_) << why;
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    right_ctrl_ = XKeysymToKeycode(display_, XK_Control_R);
    letter_a_ = XKeysymToKeycode(display_, XK_a);
    ASSERT_TRUE(right_ctrl_ != 0 && letter_a_ != 0);
    capture_ = KeyCapture::open();
    ASSERT_TRUE(capture_) << "keine Tastaturerfassung auf " << server_->display();
  }

  void TearDown() override {
    capture_.reset();
    if (display_) XCloseDisplay(display_);
  }

  void press(int keycode) {
    ASSERT_TRUE(keyboard_->key(keycode, true));
    ASSERT_TRUE(keyboard_->key(keycode, false));
    ASSERT_TRUE(keyboard_->sync());
  }

  // Pumps until the release of A is seen: every event of a key pressed before it is in by then.
  std::vector<CapturedKeyEvent> events_until_a_released() {
    std::vector<CapturedKeyEvent> seen;
    bool a_released = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!a_released && std::chrono::steady_clock::now() < deadline) {
      capture_->pump([&](const CapturedKeyEvent& event) {
        seen.push_back(event);
        if (event.key.virtual_key == 'A' && !event.down) a_released = true;
      });
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(a_released) << "die Taste A kommt nicht an";
    return seen;
  }

  static int right_ctrl_downs(const std::vector<CapturedKeyEvent>& events) {
    int downs = 0;
    for (const CapturedKeyEvent& event : events) downs += event.right_ctrl && event.down;
    return downs;
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<InputTestDevice> keyboard_;
  Display* display_ = nullptr;
  int right_ctrl_ = 0, letter_a_ = 0;
  std::unique_ptr<KeyCapture> capture_;
};

TEST_F(KeyCaptureOnXorg, APhysicalPressWithoutGrabIsSeenOnce) {
  press(right_ctrl_);
  press(letter_a_);
  const auto events = events_until_a_released();
  EXPECT_EQ(right_ctrl_downs(events), 1);
  for (const CapturedKeyEvent& event : events) {
    EXPECT_FALSE(event.injected);
    EXPECT_FALSE(event.from_grab);
  }
}

// The grab ends on the cycle after the release key let go of the input: keys the grab took before
// are read only then, and the next press comes raw again.
TEST_F(KeyCaptureOnXorg, APressTakenByTheGrabCountsAlsoWhenReadAfterTheGrabEnded) {
  ASSERT_TRUE(capture_->set_grab(true));
  press(right_ctrl_);
  press(letter_a_);
  ASSERT_TRUE(capture_->set_grab(false));
  auto grabbed = events_until_a_released();
  EXPECT_EQ(right_ctrl_downs(grabbed), 1);
  for (const CapturedKeyEvent& event : grabbed) EXPECT_TRUE(event.from_grab);

  press(right_ctrl_);
  press(letter_a_);
  EXPECT_EQ(right_ctrl_downs(events_until_a_released()), 1);
}

// A key the server took before our grab request reached it is read only after the grab began: it went
// to a window here, and a right Ctrl among such keys still counts.
TEST_F(KeyCaptureOnXorg, AKeyPressedJustBeforeTheGrabTookEffectIsStillSeen) {
  press(right_ctrl_);
  press(letter_a_);
  ASSERT_TRUE(capture_->set_grab(true));
  const auto events = events_until_a_released();
  EXPECT_EQ(right_ctrl_downs(events), 1);
  for (const CapturedKeyEvent& event : events) EXPECT_FALSE(event.from_grab);
}

}  // namespace
}  // namespace wl::test
