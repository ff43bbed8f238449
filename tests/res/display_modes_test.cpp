/*
 * Checks first how reported screen modes are filtered and sorted, then how modes are listed, set
 * and restored on a real X server with two monitors. The second part starts its own server for
 * each test and reads the outputs back over a new connection, so it sees what the server has in
 * effect. Changes are remembered for the whole process, which is why each test ends by restoring
 * them.
 */
#include "res/display_modes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/x11capture/x11_modes.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl::test {
namespace {

TEST(DisplayModeList, WidthLimitDuplicatesAndStableOrder) {
  // Widths below 800 fall out, so 799 goes and 800 stays, and the repeated 800x600 is listed once.
  // The order is by area, largest first: 1600x900 and 1440x1000 both have 1,440,000 pixels and
  // keep the order in which they were reported.
  std::vector<DisplayMode> reported = {{640, 480}, {800, 600}, {799, 600}, {1600, 900}, {1440, 1000},
                                       {800, 600}, {1920, 1080}, {1024, 768}};
  std::vector<DisplayMode> expected = {{1920, 1080}, {1600, 900}, {1440, 1000}, {1024, 768}, {800, 600}};
  EXPECT_EQ(select_display_modes(reported), expected);
}

TEST(DisplayModeList, KeepsThe24Largest) {
  std::vector<DisplayMode> reported;
  // Widths run from 800 to 1090 in steps of 10. The 24 largest end at 1090 - 23 * 10 = 860, so the
  // six narrowest are dropped.
  for (std::uint32_t i = 0; i < 30; ++i) reported.push_back({800 + i * 10, 600});
  auto listed = select_display_modes(reported);
  ASSERT_EQ(listed.size(), 24u);
  EXPECT_EQ(listed.front(), (DisplayMode{1090, 600}));
  EXPECT_EQ(listed.back(), (DisplayMode{860, 600}));
}

class DisplayModesOnXorg : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TN_CONFIG", folder_.path().string());
    std::string why;
    server_ = XServer::start(
        {.width = 1280, .height = 720, .kind = XServerKind::XorgDummy, .second_monitor = XServerSize{800, 600}}, &why);
    if (!server_) GTEST_SKIP() << "Xorg (dummy) nicht startbar: " << why;
    // Needed before any mode call, since those run in this process and have to reach this server.
    server_->use_for_process();
  }
  // Runs while server_ still exists, as members are destroyed only afterwards, and leaves no saved
  // mode behind for the next test.
  void TearDown() override { restore_all_display_modes(); }
  std::vector<ModeSize> current_modes() {
    auto display = X11Display::open();
    EXPECT_TRUE(display);
    auto outputs = list_display_outputs(**display);
    std::vector<ModeSize> sizes;
    for (const auto& o : *outputs) sizes.push_back(o.current);
    return sizes;
  }
  std::string log() {
    std::ifstream in(folder_ / "capture.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempDir folder_;
  ScopedEnv env_;
  std::unique_ptr<XServer> server_;
};

TEST_F(DisplayModesOnXorg, ListsTheModesOfEachMonitor) {
  std::vector<DisplayMode> second = {{1920, 1080}, {1280, 1024}, {1280, 720}, {1024, 768}, {800, 600}};
  EXPECT_EQ(list_display_modes(1), second);
  auto first = list_display_modes(0);
  ASSERT_FALSE(first.empty());
  EXPECT_LE(first.size(), 24u);
  for (const auto& m : first) EXPECT_GE(m.width, 800u);
  EXPECT_EQ(display_device_name(1).value(), "DUMMY1");
  EXPECT_TRUE(list_display_modes(3).empty());
  auto missing = display_device_name(3);
  ASSERT_FALSE(missing);
  // Indexes count from 0 but messages count from 1, so index 3 is reported as monitor 4.
  EXPECT_EQ(missing.error_text(), "Monitor 4 nicht gefunden (2 angeschlossen)");
}

TEST_F(DisplayModesOnXorg, SessionEndRestoresEveryChangedMonitor) {
  ASSERT_TRUE(set_display_mode(0, 1280, 720)) << "the mode in effect";
  EXPECT_EQ(log().find("Aufloesung"), std::string::npos) << "nothing changed, nothing saved";
  ASSERT_TRUE(set_display_mode(0, 1024, 768));
  // A second change to the same monitor must not replace the saved mode: the restore below goes
  // back to 1280x720, not to 1024x768.
  ASSERT_TRUE(set_display_mode(0, 1920, 1080));
  ASSERT_TRUE(set_display_mode(1, 1024, 768));
  EXPECT_EQ(current_modes(), (std::vector<ModeSize>{{1920, 1080}, {1024, 768}}));
  EXPECT_NE(log().find("Aufloesung auf 1920x1080 gestellt"), std::string::npos);
  restore_all_display_modes();
  EXPECT_EQ(current_modes(), (std::vector<ModeSize>{{1280, 720}, {800, 600}})) << "the modes before the first change";
}

TEST_F(DisplayModesOnXorg, RestoringOneMonitorLeavesTheOther) {
  ASSERT_TRUE(set_display_mode(0, 1024, 768));
  ASSERT_TRUE(set_display_mode(1, 1024, 768));
  restore_display_mode(1);
  EXPECT_EQ(current_modes(), (std::vector<ModeSize>{{1024, 768}, {800, 600}}));
  restore_display_mode(1);  // nothing saved any more
  EXPECT_EQ(current_modes(), (std::vector<ModeSize>{{1024, 768}, {800, 600}}));
}

TEST_F(DisplayModesOnXorg, RefusedModeKeepsTheSavedOne) {
  // The refused attempt leaves the monitor at 800x600, so the change that follows still saves that
  // as the mode to return to.
  auto refused = set_display_mode(1, 1234, 567);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "Windows lehnt 1234x567 ab (Code -2)");
  ASSERT_TRUE(set_display_mode(1, 1024, 768));
  restore_all_display_modes();
  EXPECT_EQ(current_modes()[1], (ModeSize{800, 600}));
  EXPECT_EQ(set_display_mode(5, 800, 600).error_text(), "Monitor 6 nicht gefunden (2 angeschlossen)");
}

}  // namespace
}  // namespace wl::test
