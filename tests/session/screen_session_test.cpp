// Whole sessions against a host with a real (virtual) screen: H.264 pictures travel from the host's
// capture over the direct path to the viewer's decode thread and picture slot.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/strand.hpp>

#include "session/session_fixture.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

class ScreenSession : public RemoteSession {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::start({.width = 640, .height = 480}, &why);
    if (!server_) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
    server_->use_for_process();
    XPainter painter(server_->display());
    ASSERT_TRUE(painter.ok());
    painter.fill({0, 0, 640, 480}, 0x204080);
    painter.fill({100, 100, 200, 120}, 0xffcc00);
  }

  bool picture_of_screen_size() const {
    auto picture = viewer->latest_picture.get();
    return picture && picture->seq > 0 && picture->width == 640 && picture->height == 480 &&
           picture->rgba.size() == 640u * 480u * 4u;
  }

  std::unique_ptr<XServer> server_;
};

TEST_F(ScreenSession, H264PicturesTakeTheDirectPath) {
  start_host();
  auto session = connect("sitzung-pw");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  EXPECT_TRUE(eventually([&] { return session_line().starts_with("Verbunden - direkter Weg ("); }, 30s))
      << session_line() << "\n" << capture_log();
  EXPECT_TRUE(eventually([&] { return viewer->direct_active.load(); }));
  ASSERT_TRUE(eventually([&] { return picture_of_screen_size(); }, 30s))
      << viewer->viewer_status.get() << "\n" << capture_log();
  EXPECT_TRUE(eventually([&] { return viewer->direct_datagrams.load() > 0; }, 30s)) << capture_log();
  EXPECT_TRUE(viewer->viewer_status.get().starts_with("Verbunden - H.264 640x480")) << viewer->viewer_status.get();
  viewer_stop->stop();
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
}

// Each start opens the capture connections (monitor list, capture) on the video thread while the control
// loop opens the injector and the clipboard: the overlap that corrupted the heap now and then.
TEST_F(ScreenSession, RepeatedSessionStartsOnOneHost) {
  start_host();
  for (int round = 0; round < 40; ++round) {
    viewer->latest_picture.set(std::nullopt);
    auto session = connect("sitzung-pw");
    ASSERT_TRUE(eventually([&] { return picture_of_screen_size(); }, 30s))
        << "Sitzung " << round << ": " << viewer->viewer_status.get() << "\n" << capture_log();
    viewer_stop->stop();
    ASSERT_TRUE(finished(session)) << "Sitzung " << round;
    ASSERT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
  }
}

// The send pump, the candidate task and the direct path's loops share the session's socket.
TEST_F(ScreenSession, SessionTasksRunOnAStrandOfTheirOwn) {
  using SessionStrand = boost::asio::strand<boost::asio::any_io_executor>;
  start_host();
  std::vector<SessionStrand> strands;
  for (int round = 0; round < 2; ++round) {
    auto session = connect("sitzung-pw");
    ASSERT_TRUE(eventually([&] { return host_phase() == HostSessionPhase::running; })) << session_line();
    DirectPathPtr path = on_host_task([&] { return handling_->direct_path(); });
    ASSERT_TRUE(path) << capture_log();
    const auto* strand = path->socket->get_executor().target<SessionStrand>();
    ASSERT_NE(strand, nullptr) << "the direct path's socket runs on the bare runtime";
    strands.push_back(*strand);
    viewer_stop->stop();
    ASSERT_TRUE(finished(session));
    ASSERT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
  }
  EXPECT_NE(strands[0], strands[1]) << "each session has its own strand";
}

}  // namespace
}  // namespace wl::test
