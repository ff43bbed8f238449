// Game mode holds the physical keyboard only: keys another tool injects through XTEST (xdotool) still
// reach a local window, while a key of the keyboard goes to the host and to no window here.
#include "game_fixture.h"
#include "input/x_test_display.h"

namespace wl::test {
namespace {

bool saw_key(const std::vector<SeenEvent>& events, unsigned long keysym) {
  for (const SeenEvent& event : events)
    if (event.type == KeyPress && event.keysym == keysym) return true;
  return false;
}

TEST_F(SessionGame, InjectedKeysReachALocalWindowWhileTheKeyboardIsHeld) {
  run([&] {
    enter_game_mode();
    ASSERT_TRUE(eventually([&] { return at_lock_point(); })) << "der Zeiger wird nicht in der Bildmitte gehalten";
    // Under the held pointer and inside the focused session window: keys go to it, the focus stays.
    const LockPoint lock = lock_point();
    RecordingWindow local(server_->display(), RecordingPlace{std::stoul(session_), lock.x - session_origin_.first - 20,
                                                             lock.y - session_origin_.second - 20, 40, 40});
    ASSERT_TRUE(local.ok());
    RecordingWindow host_keys(host_x_->display());
    ASSERT_TRUE(host_keys.ok());

    const int b = XKeysymToKeycode(painter_->display(), XK_b);
    ASSERT_NE(b, 0);
    ASSERT_TRUE(keyboard_->key(b, true));
    ASSERT_TRUE(keyboard_->key(b, false));
    ASSERT_TRUE(keyboard_->sync());
    EXPECT_TRUE(host_keys.wait_until([](const auto& events) { return saw_key(events, XK_b); }, 30s))
        << "die Taste der Tastatur erreicht den Host nicht";
    // Sent after the server took the keyboard's key: had that reached the window, it came first.
    xdotool("key a");
    EXPECT_TRUE(local.wait_until([](const auto& events) { return saw_key(events, XK_a); }, 30s))
        << "eine mit xdotool gesendete Taste erreicht das lokale Fenster nicht";
    EXPECT_FALSE(saw_key(local.events(), XK_b)) << "die Taste der Tastatur erreicht trotz Spielmodus das lokale Fenster";
    EXPECT_TRUE(input_captured()) << "die Eingabe ist nicht mehr übernommen";
  });
}

}  // namespace
}  // namespace wl::test
