/*
 * Starts real X servers through XServer and checks them from the client side with XPainter and
 * plain Xlib calls. One test follows pixels from fill to readback and then the shutdown, the other
 * the monitor layout. Both skip when the server cannot start.
 */
#include <gtest/gtest.h>
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <cerrno>
#include <csignal>

#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::test {
namespace {

TEST(XServerFixture, XvfbPaintsKnownRectanglesAndStops) {
  std::string why;
  auto server = XServer::start({.width = 640, .height = 480}, &why);
  if (!server) GTEST_SKIP() << "Xvfb nicht startbar: " << why;
  pid_t pid = server->pid();
  {
    XPainter paint(server->display());
    ASSERT_TRUE(paint.ok());
    paint.fill({10, 20, 30, 40}, 0x123456);
    auto pixels = paint.read_bgra({10, 20, 30, 40});
    ASSERT_EQ(pixels.size(), 30u * 40u * 4u);
    // Bytes run blue, green, red, so 0x123456 reads back as 56 34 12.
    EXPECT_EQ(pixels[0], 0x56);
    EXPECT_EQ(pixels[1], 0x34);
    EXPECT_EQ(pixels[2], 0x12);
    // Red byte of the last pixel: index 4798 of 4800, which shows the fill reached the far corner.
    EXPECT_EQ(pixels[pixels.size() - 2], 0x12);
    EXPECT_EQ(DisplayWidth(paint.display(), 0), 640);
  }
  std::string display = server->display();
  server.reset();
  // Signal 0 only probes the pid; an unreaped child would still count as existing.
  EXPECT_NE(kill(pid, 0) == 0 ? 0 : errno, 0) << "server still running";
  EXPECT_EQ(XOpenDisplay(display.c_str()), nullptr);
}

TEST(XServerFixture, XorgDummyHasTwoMonitorsSideBySide) {
  std::string why;
  auto server = XServer::start(
      {.width = 1024, .height = 768, .kind = XServerKind::XorgDummy, .second_monitor = XServerSize{800, 600}}, &why);
  if (!server) GTEST_SKIP() << "Xorg (dummy) nicht startbar: " << why;
  XPainter paint(server->display());
  ASSERT_TRUE(paint.ok());
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(paint.display(), DefaultRootWindow(paint.display()), True, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(monitors[0].x, 0);
  EXPECT_EQ(monitors[0].width, 1024);
  // Starts where the first monitor's 1024 columns end.
  EXPECT_EQ(monitors[1].x, 1024);
  EXPECT_EQ(monitors[1].width, 800);
  EXPECT_EQ(monitors[1].height, 600);
  XRRFreeMonitors(monitors);
}

}  // namespace
}  // namespace wl::test
