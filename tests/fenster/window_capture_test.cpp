/*
 * Checks which windows are offered for sharing, how a process name is derived, and how one
 * window's picture is grabbed. The table test hands collect_shareable_window made-up traits, so
 * the rules are tried without a display. The WindowsOnXvfb tests put TestWindow objects on a
 * CaptureEnvironment and drive the backend from open_window_capture: grab() comes first, and
 * size(), origin() and frame() then describe the picture it took. window_bitmap_generation tells
 * whether a grab reused the bitmap or made a new one.
 */
#include "fenster/window_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../capture/capture_fixture.h"

namespace wl::test {
namespace {

struct FilterCase {
  const char* what;
  WindowTraits traits;
  bool listed;
};

TEST(ShareableWindowFilter, Table) {
  const std::int64_t own = 4242;
  // This row passes every rule, and its 120 x 80 frame is the smallest size the table expects to
  // be listed. The cases change one trait of it at a time, so a failing row points at a single
  // rule; 119 x 500 and 500 x 79 each miss by one pixel in one direction.
  WindowTraits ok{true, false, false, false, false, 77, "Editor", WindowRect{0, 0, 120, 80}};
  // Works on a copy, so a change made for one row does not leak into the next.
  auto with = [&](auto change) {
    WindowTraits t = ok;
    change(t);
    return t;
  };
  const FilterCase cases[] = {
      {"120 x 80 is listed", ok, true},
      {"invisible", with([](WindowTraits& t) { t.visible = false; }), false},
      {"minimised", with([](WindowTraits& t) { t.iconic = true; }), false},
      {"owned dialog", with([](WindowTraits& t) { t.has_owner = true; }), false},
      {"tool window", with([](WindowTraits& t) { t.tool_window = true; }), false},
      {"cloaked", with([](WindowTraits& t) { t.cloaked = true; }), false},
      {"own process", with([](WindowTraits& t) { t.pid = own; }), false},
      {"no title", with([](WindowTraits& t) { t.title.clear(); }), false},
      {"119 x 500", with([](WindowTraits& t) { t.frame = WindowRect{0, 0, 119, 500}; }), false},
      {"500 x 79", with([](WindowTraits& t) { t.frame = WindowRect{0, 0, 500, 79}; }), false},
      {"no frame", with([](WindowTraits& t) { t.frame.reset(); }), false},
      {"unknown process", with([](WindowTraits& t) { t.pid = 0; }), true},
  };
  for (const auto& c : cases) {
    std::vector<ShareableWindow> list;
    collect_shareable_window(9, c.traits, own, "app", list);
    EXPECT_EQ(list.size(), c.listed ? 1u : 0u) << c.what;
    // The size check above does not end the test, so an empty list must not be indexed here. The
    // frame may be dereferenced because the row without one is not a listed row.
    if (c.listed && !list.empty()) {
      EXPECT_EQ(list[0], (ShareableWindow{c.traits.title, "app", 9, c.traits.frame->width, c.traits.frame->height}));
    }
  }
}

TEST(ProcessName, StemOfTheProgramFile) {
  // Just the last extension goes, and a leading dot does not start one, so ".hidden" stays whole.
  EXPECT_EQ(program_stem("/opt/x/app.tar.exe"), "app.tar");
  EXPECT_EQ(program_stem("/opt/x/.hidden"), ".hidden");
  EXPECT_EQ(program_stem(".."), "..");
  EXPECT_EQ(program_stem("/usr/bin/xterm"), "xterm");
  // Holds as long as the test program itself is called window_capture_test.
  EXPECT_EQ(process_name_of(getpid()), "window_capture_test");
  EXPECT_EQ(process_name_of(0), "");
  EXPECT_EQ(process_name_of(999999999), "") << "a process that cannot be asked";
}

class WindowsOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<CaptureEnvironment>(XServerOptions{.width = 640, .height = 480});
    // A skip in SetUp keeps the test body from running, so the bodies use x_ without asking again.
    if (x_->skipped()) GTEST_SKIP() << x_->why();
  }
  std::unique_ptr<CaptureEnvironment> x_;
};

TEST_F(WindowsOnXvfb, PictureFollowsTheWindowAndItsSize) {
  TestWindow window(x_->paint(), {50, 60, 200, 100}, "Editor", 0x00ff00);
  window.fill({10, 10, 20, 20}, 0xff0000);
  auto backend = open_window_capture(window.id());
  ASSERT_TRUE(backend) << backend.error_text();
  CaptureBackend& b = **backend;
  EXPECT_STREQ(b.name(), "fenster");
  ASSERT_EQ(b.grab(0), GrabResult::NewPicture);
  EXPECT_EQ(b.size(), (FrameSize{200, 100}));
  EXPECT_EQ(b.origin(), (FramePoint{50, 60}));
  FrameView f = b.frame();
  EXPECT_TRUE(f.bgra);
  // Row 15, column 15 of a picture 200 wide: (15 * 200 + 15) * 4 = 12060, and + 2 is red in BGRA
  // order. The point lies in the red patch, which covers 10 to 29 both ways.
  EXPECT_EQ(f.bytes[(15 * 200 + 15) * 4 + 2], 0xff);
  EXPECT_EQ(f.bytes[(50 * 200 + 100) * 4 + 1], 0xff);
  EXPECT_EQ(window_frame_rect(window.id()), (WindowRect{50, 60, 200, 100}));
  window.resize(300, 150);
  window.fill({0, 0, 300, 150}, 0x0000ff);
  ASSERT_EQ(b.grab(0), GrabResult::NewPicture);
  EXPECT_EQ(b.size(), (FrameSize{300, 150}));
  EXPECT_EQ(b.frame().bytes[(149 * 300 + 299) * 4], 0xff);
  // One bitmap for 200 x 100 and a second one for 300 x 150.
  EXPECT_EQ(window_bitmap_generation(b), 2u);
}

TEST_F(WindowsOnXvfb, IconifiedGivesNoChangeClosedGivesLost) {
  TestWindow window(x_->paint(), {0, 0, 160, 120}, "Viewer", 0x808080);
  auto backend = open_window_capture(window.id());
  ASSERT_TRUE(backend);
  ASSERT_EQ((*backend)->grab(0), GrabResult::NewPicture);
  window.iconify();
  EXPECT_EQ((*backend)->grab(0), GrabResult::NoChange);
  window.destroy();
  EXPECT_EQ((*backend)->grab(0), GrabResult::Lost);
  EXPECT_EQ(open_window_capture(12345678).error_text(), "das Fenster gibt es nicht mehr");
}

TEST_F(WindowsOnXvfb, NarrowWindowKeepsItsTwoPixelBitmap) {
  TestWindow window(x_->paint(), {5, 5, 1, 40}, "Strich", 0xffffff);
  auto backend = open_window_capture(window.id());
  ASSERT_TRUE(backend);
  // The window is 1 wide but its bitmap is 2 wide. Comparing the window's width with the bitmap's
  // would find a difference each time and make a new bitmap; five grabs that stay at generation 1
  // rule that out.
  for (int i = 0; i < 5; ++i) ASSERT_EQ((*backend)->grab(0), GrabResult::NewPicture);
  EXPECT_EQ((*backend)->size(), (FrameSize{2, 40}));
  EXPECT_EQ((*backend)->frame().bytes[0], 0xff);
  EXPECT_EQ(window_bitmap_generation(**backend), 1u) << "not made again on every grab";
}

TEST_F(WindowsOnXvfb, ShareableWindowList) {
  const long own = getpid();
  const long server = x_->server().pid();
  TestWindow listed(x_->paint(), {0, 0, 300, 200}, "Tabelle", 0x111111, server);
  TestWindow mine(x_->paint(), {0, 0, 300, 200}, "Eigenes", 0x222222, own);
  TestWindow small(x_->paint(), {0, 0, 119, 500}, "Schmal", 0x333333, server);
  TestWindow tool(x_->paint(), {0, 0, 300, 200}, "Werkzeug", 0x444444, server);
  tool.set_property_atom("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY");
  TestWindow dialog(x_->paint(), {0, 0, 300, 200}, "Dialog", 0x555555, server);
  dialog.set_transient_for(listed.id());
  TestWindow minimised(x_->paint(), {0, 0, 300, 200}, "Klein", 0x666666, server);
  minimised.iconify();
  TestWindow untitled(x_->paint(), {0, 0, 300, 200}, "", 0x777777, server);
  // Created last, so it lies on top, and without a process id: it is still listed, with an empty
  // program name.
  TestWindow top(x_->paint(), {10, 10, 400, 300}, "Oben", 0x888888);
  auto list = list_shareable_windows(own);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (ShareableWindow{"Oben", "", top.id(), 400, 300})) << "top of the stacking order first";
  EXPECT_EQ(list[1], (ShareableWindow{"Tabelle", "Xvfb", listed.id(), 300, 200}));
}

}  // namespace
}  // namespace wl::test
