/*
 * Runs both self-tests with just a frame count, so they pick their own capture source, against a
 * private X server whose picture keeps moving. Each test builds an AnimatedScreen first, skips if
 * no server came up, and then looks for fixed phrases in the report. Measured times differ from
 * run to run and are not compared.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "hostside/video_selftests.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// A private Xvfb whose screen keeps changing, so every grab can find a new picture.
struct AnimatedScreen {
  // Member order matters on destruction: the painter, declared after the server, is stopped and
  // joined first, so it never draws to a server that is already gone. The folders and their
  // environment go last.
  IsolatedFolders folders;
  std::unique_ptr<XServer> server;
  std::jthread painter;
  std::string why;

  AnimatedScreen() {
    // The GPU scaler is measured by the capture self-tests; here the software paths keep the sanitizer
    // build clear of the GL driver's own allocations.
    folders.env.set("TN_NOGPU", "1");
    server = XServer::start({.width = 1280, .height = 720}, &why);
    // A null server tells the tests to skip, with the reason in why.
    if (!server) return;
    // The self-tests are given no display, so the process must point at this server before they
    // run.
    server->use_for_process();
    painter = std::jthread([display = server->display()](std::stop_token stop) {
      XPainter paint(display);
      for (std::uint32_t n = 0; paint.ok() && !stop.stop_requested(); ++n) {
        // x stays below 1200 and y below 640, so the 80x80 square always fits in 1280x720. For n =
        // 60 it lands at 180, 420. The colour shifts as well.
        paint.fill({static_cast<int>((n * 23) % 1200), static_cast<int>((n * 7) % 640), 80, 80}, 0x103050u + n * 0x010203u);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
};

// The added line break ties the match to the start of a line; the first test covers the report's
// opening line, which has no break before it.
bool has_line_starting(const std::string& report, const std::string& prefix) {
  return report.rfind(prefix, 0) == 0 || report.find("\n" + prefix) != std::string::npos;
}

TEST(XvfbSelftests, VideoTestPrintsEveryLineWithTheRealBackend) {
  AnimatedScreen screen;
  if (!screen.server) GTEST_SKIP() << "kein Xvfb: " << screen.why;
  const std::string report = video_selftest(12);
  for (const char* prefix : {"== Fernwartung == ", "encoder libx264 (CPU)", "H.264 : RGB->NV12 ", "DIREKT: geht nicht - ",
                             "JPEG  : encode ", "=> H.264 braucht ", "== Spiel == "}) {
    EXPECT_TRUE(has_line_starting(report, prefix)) << prefix << "\n" << report;
  }
  EXPECT_TRUE(has_line_starting(report, "NV12 wird auf der CPU erzeugt (kein GPU-Scaler)") ||
              has_line_starting(report, "NV12 kommt von der GPU | Abweichung zur CPU-Konvertierung: Mittel "))
      << report;
  EXPECT_NE(report.find(" 1280x720 -> 1280x720 @60 fps\n"), std::string::npos) << report;
  // Searching from the second heading keeps the first mode's identical size text from satisfying
  // this check. If the heading is absent, the search starts at npos and fails.
  EXPECT_NE(report.find(" 1280x720 -> 1280x720 @60 fps\n", report.find("== Spiel")), std::string::npos) << report;
}

TEST(XvfbSelftests, DeltaTestPrintsBothModes) {
  AnimatedScreen screen;
  if (!screen.server) GTEST_SKIP() << "kein Xvfb: " << screen.why;
  const std::string report = delta_selftest(12);
  EXPECT_TRUE(has_line_starting(report, "Fernwartung  ")) << report;
  EXPECT_TRUE(has_line_starting(report, "Spiel        ")) << report;
  EXPECT_NE(report.find("(1280x720 -> 1280x720) | "), std::string::npos) << report;
  // Two lines for each mode, with nothing before or after them.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;
  EXPECT_NE(report.find("             capture "), std::string::npos) << report;
}

}  // namespace
}  // namespace wl::test
