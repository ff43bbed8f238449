// Game mode and the right Ctrl key pressed on a physical keyboard: three quick presses end the
// session; after a release each further press counts once.
#include "game_fixture.h"

namespace wl::test {
namespace {

constexpr Rgba host_green{0x20, 0xc0, 0x40, 255};
constexpr char release_notice[] = "Eingabe freigegeben - ins Bild klicken uebernimmt wieder";

class SessionGameKeys : public SessionGame {
 protected:
  std::string status() {
    std::string text;
    on_window([&](wl::App& app) { text = app.status_text; });
    return text;
  }
};

// Both in one test: the capture keeps the first session state of the process. The first session's
// presses leave no count behind, since its third press clears them.
TEST_F(SessionGameKeys, ThreeQuickPressesEndTheSessionAndAfterAReleaseEachPressCountsOnce) {
  run([&] {
    XPainter host(host_x_->display());
    ASSERT_TRUE(host.ok());
    host.fill({0, 0, 1280, 720}, 0x20c040);
    enter_game_mode();
    ASSERT_TRUE(eventually([&] { return at_lock_point(); })) << "der Zeiger wird nicht in der Bildmitte gehalten";
    // Away from the centre, where the host's cursor is drawn.
    const LockPoint lock = lock_point();
    const PaintRect probe{lock.x - 150, lock.y - 100, 1, 1};
    ASSERT_TRUE(eventually([&] { return near_rgb(painter_->read_bgra(probe), host_green); }))
        << "das Sitzungsfenster zeigt das Bild des Hosts nicht";

    for (int press = 0; press < 3; ++press) press_right_ctrl();
    ASSERT_TRUE(keyboard_->sync());
    EXPECT_TRUE(eventually([&] { return !shared_->viewer_connected.load(); }))
        << "drei schnelle Drücke der rechten Strg beenden die Sitzung nicht";
    EXPECT_TRUE(eventually([&] { return xdotool("search --name '^" + session_window_title(host_id_) + "$'").empty(); }))
        << "das Sitzungsfenster bleibt offen";
    // The window below shows again once it has drawn itself anew.
    EXPECT_TRUE(eventually([&] { return !near_rgb(painter_->read_bgra(probe), host_green); }))
        << "das Bild des Hosts bleibt stehen";
    EXPECT_EQ(status(), "Sitzung ueber die Host-Taste beendet");
    EXPECT_FALSE(input_captured());

    // Again in: one press releases, one more only says so again.
    enter_game_mode();
    press_right_ctrl();
    ASSERT_TRUE(eventually([] { return !input_captured(); })) << "rechte Strg gibt die Eingabe nicht frei";
    on_window([](wl::App& app) { app.status_text.clear(); });
    press_right_ctrl();
    std::string after;
    EXPECT_TRUE(eventually([&] { return !(after = status()).empty(); })) << "der zweite Druck kommt nicht an";
    EXPECT_EQ(after, release_notice);
    EXPECT_TRUE(shared_->viewer_connected.load()) << "ein Druck nach der Freigabe zählt doppelt";
    EXPECT_TRUE(near_rgb(painter_->read_bgra(probe), host_green));
  });
}

}  // namespace
}  // namespace wl::test
