#include "platform/x11capture/x11_display.h"

#include <gtest/gtest.h>

#include "support/xserver/x_server.h"
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>

namespace wl::test {
namespace {

int errors_seen_elsewhere = 0;
int count_errors(Display*, XErrorEvent*) {
  ++errors_seen_elsewhere;
  return 0;
}

TEST(X11ErrorTrap, RecordsErrorsEvenAfterAnotherHandlerWasSet) {
  std::string why;
  auto server = XServer::start({.width = 64, .height = 64}, &why);
  if (!server) GTEST_SKIP() << why;
  auto display = X11Display::open(server->display().c_str());
  ASSERT_TRUE(display);
  Display* d = (*display)->get();
  XSetErrorHandler(count_errors);  // as another part of the program may do
  {
    X11ErrorTrap trap(d);
    XWindowAttributes attributes;
    XGetWindowAttributes(d, 0x7fffff0, &attributes);
    EXPECT_NE(trap.first_error().find("BadWindow"), std::string::npos);
  }
  EXPECT_EQ(errors_seen_elsewhere, 0) << "a trapped error is not passed on";
  XUnmapWindow(d, 0x7fffff1);  // no trap: the other handler decides
  XSync(d, False);
  EXPECT_EQ(errors_seen_elsewhere, 1);
}

TEST(ScreenRectIntersection, Table) {
  EXPECT_EQ(intersect({0, 0, 100, 100}, {50, 60, 100, 100}), (ScreenRect{50, 60, 50, 40}));
  EXPECT_EQ(intersect({0, 0, 10, 10}, {10, 0, 5, 5}).width, 0u);
  EXPECT_EQ(intersect({-5, -5, 10, 10}, {0, 0, 100, 100}), (ScreenRect{0, 0, 5, 5}));
}

}  // namespace
}  // namespace wl::test
