// Room scenes in a real window on a private X server, used through real X input: clicks print their
// actions, the wheel magnifies the shared screen, a drag pins the section, a double click resets it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "app/picture_program_env.h"
#include "meetfenster/stage_geometry.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

struct Area {
  MeetRect rect;
  std::string id;
};

class RoomWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1300, .height = 900}, &why);
    if (!server_) GTEST_SKIP() << why;
  }

  // Starts the harness and reads where its areas are.
  void open(std::vector<std::string> args) {
    args.insert(args.begin(), MEET_ROOM_HARNESS);
    harness_ = std::make_unique<ChildProcess>(args, test::picture_program_env(server_->display(), dir_.path()));
    ASSERT_TRUE(harness_->wait_for_line(std::regex("^READY$"), 90s)) << harness_->output();
    for (const std::string& line : harness_->lines()) {
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "POS") in >> x_, in >> y_;
      if (word != "AREA") continue;
      Area area;
      in >> area.rect.x0 >> area.rect.y0 >> area.rect.x1 >> area.rect.y1;
      std::getline(in >> std::ws, area.id);
      areas_.push_back(area);
    }
  }
  MeetRect area(const std::string& id) {
    for (const Area& a : areas_)
      if (a.id == id) return a.rect;
    ADD_FAILURE() << "no area " << id;
    return {};
  }
  void xdotool(const std::vector<std::string>& args) {
    std::string command = "DISPLAY=" + server_->display() + " xdotool";
    for (const std::string& arg : args) command += " " + arg;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string screen_x(float x) { return std::to_string(int(x_ + x)); }
  std::string screen_y(float y) { return std::to_string(int(y_ + y)); }
  void move_to(float x, float y) { xdotool({"mousemove", screen_x(x), screen_y(y)}); }
  void click(const MeetRect& r) {
    move_to(r.centre_x(), r.centre_y());
    xdotool({"click", "1"});
  }
  bool printed(const std::string& pattern) { return bool(harness_->wait_for_line(std::regex(pattern), 30s)); }

  // Mean length of equal-colour runs along a row of the window: the checker squares' size.
  float square_size(const MeetRect& r) {
    test::XPainter painter(server_->display());
    const int x0 = int(x_ + r.x0 + 20), width = std::max(int(r.width() - 40), 2), y = int(y_ + r.centre_y());
    auto bgra = painter.read_bgra({x0, y, unsigned(width), 1});
    if (bgra.size() < std::size_t(width) * 4) return 0;
    int changes = 0;
    for (int x = 1; x < width; ++x) {
      bool a = bgra[(x - 1) * 4 + 2] > bgra[(x - 1) * 4];
      bool b = bgra[x * 4 + 2] > bgra[x * 4];
      changes += a != b;
    }
    return float(width) / float(std::max(changes, 1));
  }

  test::TempDir dir_;
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<ChildProcess> harness_;
  std::vector<Area> areas_;
  int x_ = 0, y_ = 0;
};

TEST_F(RoomWindow, AllowingAControlRequestAnswersThatRequester) {
  open({"1", "anfragen"});
  click(area("Erlauben"));
  EXPECT_TRUE(printed("^ACTION AnswerControl 7 1$")) << harness_->output();
}

TEST_F(RoomWindow, AdmitAllFromTheWaitingNotice) {
  open({"3"});
  click(area("Alle einlassen"));
  EXPECT_TRUE(printed("^ACTION AdmitAll$")) << harness_->output();
}

TEST_F(RoomWindow, WheelDragAndDoubleClickOnTheSharedScreen) {
  open({"4"});
  const MeetRect screen = area("tile");  // the focused screen is the first tile drawn
  const float before = square_size(screen);
  move_to(screen.centre_x(), screen.centre_y() + 60);
  xdotool({"click", "4"});
  ASSERT_TRUE(printed("^ZOOM 1\\.1250 0 ")) << harness_->output();
  // The picture follows in a later frame; wait until the squares have grown.
  float after = before;
  for (int i = 0; i < 200 && after < before * 1.08f; ++i) {
    std::this_thread::sleep_for(20ms);
    after = square_size(screen);
  }
  EXPECT_NEAR(after / before, 1.125f, 0.05f) << before << " -> " << after;
  xdotool({"mousedown", "1"});
  move_to(screen.centre_x() - 80, screen.centre_y() + 40);
  move_to(screen.centre_x() - 160, screen.centre_y() + 20);
  // The button stays down until a frame has seen the drag: a slow frame would otherwise take the
  // moves and the release together, and the drag would end in the frame it began.
  EXPECT_TRUE(printed("^ZOOM 1\\.1250 2 ")) << harness_->output();
  xdotool({"mouseup", "1"});
  xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  EXPECT_TRUE(printed("^ZOOM 1\\.0000 0 0\\.5000 0\\.5000$")) << harness_->output();
}

TEST_F(RoomWindow, NarrowInfoScene) {
  open({"7", "560", "430"});
  EXPECT_LE(area("schliessen").x1, 560.0f) << "the side panel's close button stays inside the window";
  EXPECT_GE(area("Chat").x0, 560 - side_panel_width(560) - 1);
}

}  // namespace
}  // namespace wl
