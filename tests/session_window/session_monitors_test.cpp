// The monitor menu of the session window against a real headless host on an X server with two
// monitors: the menu lists both, and choosing the second switches the host's picture to it.
#include "texts/texts.h"
#include "window_fixture.h"

namespace wl::test {
namespace {

constexpr char kHostPassword[] = "monitore-host-pw";
constexpr Rgba kFirstColour{200, 30, 30, 255}, kSecondColour{30, 190, 60, 255};
constexpr XServerSize kFirst{1024, 768}, kSecond{800, 600};

std::uint32_t rgb(Rgba colour) { return std::uint32_t(colour.r) << 16 | std::uint32_t(colour.g) << 8 | colour.b; }

class SessionMonitors : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    if (IsSkipped()) return;
    set_ui_language_from("de");
    start_host(kHostPassword, {.width = kFirst.width, .height = kFirst.height, .kind = XServerKind::XorgDummy,
                               .second_monitor = kSecond});
    if (IsSkipped() || HasFatalFailure()) return;
    XPainter host_painter(host_x_->display());
    ASSERT_TRUE(host_painter.ok());
    host_painter.fill({0, 0, kFirst.width, kFirst.height}, rgb(kFirstColour));
    host_painter.fill({int(kFirst.width), 0, kSecond.width, kSecond.height}, rgb(kSecondColour));
  }

  // The middle of the session window, where the host's picture is scaled in.
  std::vector<std::uint8_t> picture_middle() {
    const auto geometry = command_output("DISPLAY=" + server_->display() + " xdotool getwindowgeometry --shell " + session_);
    int width = 0, height = 0;
    if (auto at = geometry.find("WIDTH="); at != std::string::npos)
      std::sscanf(geometry.c_str() + at, "WIDTH=%d\nHEIGHT=%d", &width, &height);
    return pixels({float(width / 2 - 4), float(height / 2 + 16), float(width / 2 + 4), float(height / 2 + 24)},
                  session_origin_);
  }
};

TEST_F(SessionMonitors, TheMenuListsBothMonitorsAndTheSecondSwitchesThePicture) {
  run([&] {
    open_session();
    ASSERT_TRUE(eventually([&] { return near_rgb(picture_middle(), kFirstColour); })) << "das Bild des ersten Monitors fehlt";
    ASSERT_TRUE(click("monitor-menu", session_origin_)) << "kein Monitormenü bei zwei Monitoren";
    // Entries read number, name and size: "1. <name> (1024x768)".
    std::vector<std::string> firsts, seconds;
    ASSERT_TRUE(eventually([&] {
      firsts = widgets_starting("1. ");
      seconds = widgets_starting("2. ");
      return firsts.size() == 1 && seconds.size() == 1;
    })) << "das Menü zeigt nicht beide Monitore";
    EXPECT_NE(firsts[0].find("(1024x768)"), std::string::npos) << firsts[0];
    EXPECT_NE(seconds[0].find("(800x600)"), std::string::npos) << seconds[0];
    const std::string second_name = seconds[0];
    ASSERT_TRUE(click(second_name, session_origin_));
    EXPECT_TRUE(eventually([&] { return near_rgb(picture_middle(), kSecondColour); }))
        << "das Bild wechselt nicht zum zweiten Monitor\n" << host_->output();
    EXPECT_EQ(shared_->monitor_index.load(), 1u);
  });
}

}  // namespace
}  // namespace wl::test
