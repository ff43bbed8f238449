/*
 * Paints known colours on a private X server, captures them through the dxgi, screenshot and gdi
 * backends and compares the result byte by byte with what the painter reads back. Tests run on a
 * CaptureEnvironment, which is asked for skipped() before anything else; the one that stops its
 * server in the middle holds the server itself. A backend is opened, grabbed from until a picture
 * is there, and only then read through frame(). Where the choice of a source or a rebuild cannot
 * be seen in the pixels, the text of capture.log serves as evidence.
 */
#include <random>

#include "capture/backends.h"
#include "capture_fixture.h"
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// Grabs until the backend reports nothing new; true when at least one new picture came. The
// painter has synced, so the server already holds the damage: no long wait is needed.
bool settle(CaptureBackend& backend) {
  // One painting step may arrive as several pictures, so a first NewPicture is not the end; `any`
  // remembers it until a grab finds nothing more.
  bool any = false;
  for (int i = 0; i < 50; ++i) {
    GrabResult r = backend.grab(10);
    // Lost outweighs pictures that came before it, so a caller's ASSERT_TRUE fails at once.
    if (r == GrabResult::Lost) return false;
    if (r == GrabResult::NoChange) return any;
    any = true;
  }
  return any;
}

// Pure red, green and blue areas show up swapped colour channels, and the single pixel at (639,
// 479), the last of a 640x480 screen, shows up a copy that ends one row or column early.
void paint_pattern(XPainter& paint) {
  paint.fill({0, 0, 640, 480}, 0x202020);
  paint.fill({10, 10, 100, 60}, 0xff0000);
  paint.fill({200, 50, 80, 80}, 0x00ff00);
  paint.fill({400, 300, 120, 40}, 0x0000ff);
  paint.fill({639, 479, 1, 1}, 0xfedcba);
}

// The parameter is a short source name that the test body turns into the matching open function; a
// name other than "dxgi" or "gdi" ends up at the screenshot source.
class BackendOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(BackendOnXvfb, PictureMatchesThePaintedPixels) {
  CaptureEnvironment x({.width = 640, .height = 480});
  if (x.skipped()) GTEST_SKIP() << x.why();
  paint_pattern(x.paint());
  std::string kind = GetParam();
  auto backend = kind == "dxgi" ? open_dxgi_backend(0) : kind == "gdi" ? open_gdi_backend(0) : open_screenshot_backend(0);
  ASSERT_TRUE(backend) << backend.error_text();
  CaptureBackend& b = **backend;
  // The screenshot source is read without a grab, so its picture must already be there once it is
  // open.
  if (kind != "screenshot") {
    ASSERT_EQ(b.grab(200), GrabResult::NewPicture);
  }
  EXPECT_EQ(b.size(), (FrameSize{640, 480}));
  EXPECT_EQ(b.origin(), (FramePoint{0, 0}));
  FrameView f = b.frame();
  EXPECT_EQ(f.bgra, kind != "screenshot");
  // Zero means identical colours in every pixel; frame_difference allows for the byte order itself
  // and returns 1000 when the sizes differ.
  EXPECT_EQ(frame_difference(f, x.paint().read_bgra({0, 0, 640, 480})), 0);
  // Red at (10,10) in the backend's own byte order.
  const std::uint8_t* px = &f.bytes[(10 * 640 + 10) * 4];
  // The pointer is at byte (10 * 640 + 10) * 4 = 25640, which takes rows to follow each other
  // without padding. Red is the third byte in BGRA and the first in RGBA.
  EXPECT_EQ(f.bgra ? px[2] : px[0], 0xff);
  EXPECT_EQ(f.bgra ? px[0] : px[2], 0x00);
  // The next picture shows a change.
  x.paint().fill({300, 200, 10, 10}, 0xffffff);
  ASSERT_TRUE(settle(b));
  EXPECT_EQ(frame_difference(b.frame(), x.paint().read_bgra({0, 0, 640, 480})), 0);
}

INSTANTIATE_TEST_SUITE_P(All, BackendOnXvfb, ::testing::Values("dxgi", "screenshot", "gdi"));

// A vanished X server ends the capture with Lost; the process (this test) lives on.
class BackendWhenTheServerGoes : public ::testing::TestWithParam<const char*> {};

// The server is held directly here, not in a CaptureEnvironment, because it has to go while the
// backend is still connected.
TEST_P(BackendWhenTheServerGoes, GrabSaysLostInsteadOfEndingTheProcess) {
  TempDir folder;
  ScopedEnv env;
  env.set("TN_CONFIG", folder.path().string());
  env.set("TN_NOGPU", "1");
  std::string why;
  auto server = XServer::start({.width = 320, .height = 240}, &why);
  if (!server) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
  server->use_for_process();
  std::string kind = GetParam();
  auto backend = kind == "dxgi" ? open_dxgi_backend(0) : kind == "gdi" ? open_gdi_backend(0) : open_screenshot_backend(0);
  ASSERT_TRUE(backend) << backend.error_text();
  ASSERT_EQ((*backend)->grab(200), GrabResult::NewPicture);
  server.reset();
  GrabResult last = GrabResult::NewPicture;
  // The loss need not show at the first grab, so up to 20 are allowed; the loop stops at the first
  // Lost, which keeps it in `last`.
  for (int i = 0; i < 20 && last != GrabResult::Lost; ++i) last = (*backend)->grab(10);
  EXPECT_EQ(last, GrabResult::Lost);
  // Destroys the backend while its server is already gone: the clean-up, too, must not end the
  // process.
  backend->reset();
}

INSTANTIATE_TEST_SUITE_P(All, BackendWhenTheServerGoes, ::testing::Values("dxgi", "screenshot", "gdi"));

TEST(DuplicationBackend, DamageLimitedCopiesStayIdenticalToFullReads) {
  CaptureEnvironment x({.width = 640, .height = 480});
  if (x.skipped()) GTEST_SKIP() << x.why();
  x.env().set("TN_NOGPU", "");
  paint_pattern(x.paint());
  auto backend = open_dxgi_backend(0);
  ASSERT_TRUE(backend) << backend.error_text();
  ASSERT_EQ((*backend)->grab(200), GrabResult::NewPicture);
  EXPECT_EQ((*backend)->grab(20), GrabResult::NoChange) << "a still screen gives nothing new";
  // The fixed seed paints the same rectangles on each run, so a failure at "update 37" can be
  // repeated.
  std::mt19937 random(1234);
  for (int i = 0; i < 100; ++i) {
    int count = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < count; ++k) {
      // Rectangles may reach over the edge: x0 = 639 with w = 120 leaves one visible column, so
      // damage has to be clipped correctly as well.
      int x0 = static_cast<int>(random() % 640), y0 = static_cast<int>(random() % 480);
      unsigned w = 1 + random() % 120, h = 1 + random() % 90;
      x.paint().fill({x0, y0, w, h}, random() & 0xffffff);
    }
    ASSERT_TRUE(settle(**backend)) << "update " << i;
    // The whole screen is compared, not just the new rectangles. Damage missed in one update
    // therefore stays visible as a difference until something paints over it.
    ASSERT_EQ(frame_difference((*backend)->frame(), x.paint().read_bgra({0, 0, 640, 480})), 0) << "update " << i;
  }
}

TEST(DuplicationBackend, OnlyThePointerMovingGivesNoChangeWithTheNewPosition) {
  CaptureEnvironment x({.width = 640, .height = 480});
  if (x.skipped()) GTEST_SKIP() << x.why();
  auto backend = open_dxgi_backend(0);
  ASSERT_TRUE(backend) << backend.error_text();
  ASSERT_EQ((*backend)->grab(100), GrabResult::NewPicture);
  // With the root window as destination, 123, 234 are absolute screen coordinates. The sync after
  // it makes sure the server has moved the pointer before the grab.
  XWarpPointer(x.paint().display(), 0, DefaultRootWindow(x.paint().display()), 0, 0, 0, 0, 123, 234);
  x.paint().sync();
  EXPECT_EQ((*backend)->grab(30), GrabResult::NoChange);
  CursorState c = (*backend)->cursor();
  EXPECT_EQ(c.x, 123);
  EXPECT_EQ(c.y, 234);
  EXPECT_TRUE(c.visible) << "the server's default pointer shows";
}

TEST(CaptureFallback, WithoutDuplicationTheScreenshotSourceServes) {
  CaptureEnvironment x({.width = 640, .height = 480});
  if (x.skipped()) GTEST_SKIP() << x.why();
  auto backend = open_capture_backend(false, 0);
  ASSERT_NE(backend, nullptr);
  EXPECT_STREQ(backend->name(), screenshot_source_name);
  auto preferred = open_capture_backend(true, 0);
  ASSERT_NE(preferred, nullptr);
  EXPECT_STREQ(preferred->name(), "dxgi");
  EXPECT_NE(x.log().find("dxgi ready [0] screen 640x480 at 0,0"), std::string::npos) << x.log();
}

TEST(CaptureFallback, EverySourceFailingGivesNoneAndTwoLogLines) {
  CaptureEnvironment x({.width = 64, .height = 64});
  if (x.skipped()) GTEST_SKIP() << x.why();
  // Changed only after the environment is up: its painter keeps the connection it has, while
  // sources opened from here on find no server.
  x.env().set("DISPLAY", ":31999");  // nobody listens there
  EXPECT_EQ(open_capture_backend(true, 0), nullptr);
  std::string log = x.log();
  EXPECT_EQ(count_of(log, "dxgi unavailable: "), 1u) << log;
  EXPECT_EQ(count_of(log, "gdi unavailable: kein Bildschirm-DC zu bekommen"), 1u) << log;
  EXPECT_EQ(count_of(log, "liefert keine Bilder"), 0u) << "an enumeration failure is not logged";
  EXPECT_TRUE(list_monitors(true).empty());
}

TEST(CaptureBenchmark, ReportsTheBackendAndItsFrames) {
  CaptureEnvironment x({.width = 320, .height = 200});
  if (x.skipped()) GTEST_SKIP() << x.why();
  std::string report = capture_benchmark(false);
  // rfind with position 0 can only match at the very start, so this checks that the report begins
  // with the backend line.
  EXPECT_EQ(report.rfind(std::string("backend ") + screenshot_source_name + " 320x200\n", 0), 0u) << report;
  EXPECT_NE(report.find("20 Frames, 0 unveraendert in "), std::string::npos) << report;
  EXPECT_NE(report.find(" ms pro echtem Frame\n"), std::string::npos);
}

class TwoMonitors : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so the tests of this fixture use x_
  // without asking skipped() again.
  void SetUp() override {
    x_ = std::make_unique<CaptureEnvironment>(XServerOptions{
        .width = 1024, .height = 768, .kind = XServerKind::XorgDummy, .second_monitor = XServerSize{800, 600}});
    if (x_->skipped()) GTEST_SKIP() << x_->why();
  }
  // Made anew for each test, so a monitor layout changed with xrandr does not carry over into the
  // next one.
  std::unique_ptr<CaptureEnvironment> x_;
};

TEST_F(TwoMonitors, OrderNamesAndPrimary) {
  auto plain = list_monitors(false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], (MonitorInfo{"DUMMY0", 1024, 768, 0, 0, true}));
  // The second monitor starts at x = 1024, directly right of the first, which is 1024 wide.
  EXPECT_EQ(plain[1], (MonitorInfo{"DUMMY1", 800, 600, 1024, 0, false}));
  // The primary monitor sorts first wherever it is; the duplication list puts (0, 0) first instead.
  ASSERT_TRUE(x_->server().xrandr("--output DUMMY1 --primary"));
  plain = list_monitors(false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].name, "DUMMY1");
  EXPECT_TRUE(plain[0].primary);
  auto dup = list_monitors(true);
  ASSERT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup[0].name, "DUMMY0");
  // In the duplication list `primary` follows the position (0, 0) and not the xrandr setting,
  // which names DUMMY1 at this point.
  EXPECT_TRUE(dup[0].primary);
  EXPECT_FALSE(dup[1].primary);
}

TEST_F(TwoMonitors, EachBackendCapturesTheSecondMonitor) {
  // Painting uses coordinates of the whole virtual screen: the patch at (1100, 100) must appear at
  // (76, 100) in the second monitor's picture.
  x_->paint().fill({1024, 0, 800, 600}, 0x336699);
  x_->paint().fill({1100, 100, 50, 50}, 0xffcc00);
  // Read once for all three backends, which holds because nothing is painted during the loop.
  auto reference = x_->paint().read_bgra({1024, 0, 800, 600});
  for (auto* open : {&open_dxgi_backend, &open_screenshot_backend, &open_gdi_backend}) {
    auto backend = (*open)(1);
    ASSERT_TRUE(backend) << backend.error_text();
    if (std::string((*backend)->name()) != screenshot_source_name) {
      ASSERT_EQ((*backend)->grab(200), GrabResult::NewPicture);
    }
    EXPECT_EQ((*backend)->origin(), (FramePoint{1024, 0})) << (*backend)->name();
    EXPECT_EQ(frame_difference((*backend)->frame(), reference), 0) << (*backend)->name();
  }
}

TEST_F(TwoMonitors, MonitorPastTheEnd) {
  // Index 7 with two monitors: dxgi and screenshot fall back to the last monitor, whereas gdi
  // takes the whole virtual screen, 1024 + 800 = 1824 wide and as high as the taller monitor, 768.
  auto dup = open_dxgi_backend(7);
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)->origin(), (FramePoint{1024, 0}));
  EXPECT_NE(x_->log().find("dxgi ready [1] DUMMY1 800x600 at 1024,0"), std::string::npos) << x_->log();
  auto shot = open_screenshot_backend(7);
  ASSERT_TRUE(shot);
  EXPECT_EQ((*shot)->origin(), (FramePoint{1024, 0}));
  auto gdi = open_gdi_backend(7);
  ASSERT_TRUE(gdi);
  EXPECT_EQ((*gdi)->origin(), (FramePoint{0, 0}));
  EXPECT_EQ((*gdi)->size(), (FrameSize{1824, 768})) << "the whole virtual screen";
  EXPECT_NE(x_->log().find("gdi: Quelle XGetImage(root), rop 0xcc0020, 1824x768 bei 0,0"), std::string::npos);
}

TEST_F(TwoMonitors, ResolutionChangeRebuildsAtTheNewSize) {
  auto backend = open_dxgi_backend(1);
  ASSERT_TRUE(backend);
  ASSERT_EQ((*backend)->grab(200), GrabResult::NewPicture);
  ASSERT_TRUE(x_->server().xrandr("--output DUMMY1 --mode 1024x768"));
  GrabResult r = GrabResult::NoChange;
  // Stops as soon as the new size shows, so `r` holds the result of the very grab that rebuilt the
  // backend.
  for (int i = 0; i < 20 && (*backend)->size() != FrameSize{1024, 768}; ++i) r = (*backend)->grab(100);
  EXPECT_EQ(r, GrabResult::NoChange) << "the rebuild itself delivers no picture";
  EXPECT_EQ((*backend)->size(), (FrameSize{1024, 768}));
  EXPECT_NE(x_->log().find("AcquireNextFrame: "), std::string::npos);
  ASSERT_EQ((*backend)->grab(200), GrabResult::NewPicture) << "first picture after a rebuild is whole";
  // Compares the full new area, including the parts beyond the old 800x600 that no earlier picture
  // contained.
  EXPECT_EQ(frame_difference((*backend)->frame(), x_->paint().read_bgra({1024, 0, 1024, 768})), 0);
}

}  // namespace
}  // namespace wl::test
