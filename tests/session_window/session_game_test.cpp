// Game mode: device motion moves the host pointer and one right-Ctrl press gives the input back.
#include "game_fixture.h"

namespace wl::test {
namespace {

TEST_F(SessionGame, RelativeMotionMovesTheHostPointerAndRightCtrlReleases) {
  run([&] {
    enter_game_mode();
    ASSERT_TRUE(eventually([&] { return at_lock_point(); })) << "der Zeiger wird nicht in der Bildmitte gehalten";
    // The host pointer comes to rest once no motion is under way: the same place after a round trip.
    std::pair<int, int> before;
    ASSERT_TRUE(eventually([&] {
      before = pointer_of(host_painter_->display());
      on_window([](wl::App&) {});
      return pointer_of(host_painter_->display()) == before;
    }));
    ASSERT_TRUE(pointer_->move(5, 0));
    EXPECT_TRUE(eventually([&] { return pointer_of(host_painter_->display()) == std::pair(before.first + 5, before.second); }))
        << "Host-Zeiger bei " << pointer_of(host_painter_->display()).first << " statt " << before.first + 5;
    EXPECT_TRUE(eventually([&] { return at_lock_point(); })) << "der eigene Zeiger kehrt nicht zur Bildmitte zurück";

    press_right_ctrl();
    EXPECT_TRUE(eventually([] { return !input_captured(); })) << "rechte Strg gibt die Eingabe nicht frei";
    EXPECT_TRUE(shared_->viewer_connected.load());
  });
}

}  // namespace
}  // namespace wl::test
