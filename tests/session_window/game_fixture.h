#pragma once
// Game mode of the session window with real, non-XTEST input: the window's X server is Xorg with
// inputtest devices, so keys and motion come as a physical keyboard and mouse send them. A real
// headless host on a screen of its own is the partner; its pointer is read back. The capture keeps the
// first session state of the process, so each binary using this fixture holds a single test.
#include "app/game_capture.h"
#include "support/xserver/input_test_device.h"
#include "window_fixture.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace wl::test {

inline constexpr char kGameHostPassword[] = "spiel-host-pw";

inline std::pair<int, int> pointer_of(Display* display) {
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

class SessionGame : public SessionFixture {
 protected:
  void SetUp() override {
    window_screen_ = {.width = 1400, .height = 900, .kind = XServerKind::XorgDummy, .input_test_devices = true};
    SessionFixture::SetUp();
    if (IsSkipped()) return;
    std::string why;
    keyboard_ = InputTestDevice::open(server_->keyboard_socket(), &why);
    pointer_ = InputTestDevice::open(server_->pointer_socket(), &why);
    ASSERT_TRUE(keyboard_ && pointer_) << why;
    start_host(kGameHostPassword);
  }

  // Opens the session and switches it to game mode, which captures at once.
  void enter_game_mode() {
    open_session();
    on_window([&](wl::App& app) {
      spawn_game_input_thread(shared_);  // the program's window start does this
      set_session_mode(app, 1);
    });
    ASSERT_TRUE(eventually([] { return input_captured(); })) << "der Spielmodus greift nicht";
    host_painter_ = std::make_unique<XPainter>(host_x_->display());
    ASSERT_TRUE(host_painter_->ok());
  }

  bool at_lock_point() {
    const auto [x, y] = pointer_of(painter_->display());
    const LockPoint lock = lock_point();
    return lock.x != 0 && x == lock.x && y == lock.y;
  }

  void press_right_ctrl() {
    // The driver passes X keycodes; the server's map decides which one is right Ctrl.
    const int right_ctrl = XKeysymToKeycode(painter_->display(), XK_Control_R);
    ASSERT_NE(right_ctrl, 0);
    ASSERT_TRUE(keyboard_->key(right_ctrl, true));
    ASSERT_TRUE(keyboard_->key(right_ctrl, false));
  }

  std::unique_ptr<InputTestDevice> keyboard_, pointer_;
  std::unique_ptr<XPainter> host_painter_;
};

}  // namespace wl::test
