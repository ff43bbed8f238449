/*
 * Runs the red frame around a shared area on a private 640x480 X server and checks it by reading
 * pixels back from the screen. A thread of its own draws the frame; the tests steer it through
 * open, move and close calls and follow it through the shared counters and flags placements,
 * rounds, ended and window. Since that thread has its own pace, a test first waits for a counter
 * or flag to change, then syncs its own X connection, and only then reads pixels.
 */
#include "meetschirm/share_frame.h"

#include "base/detached_threads.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "capture/capture_fixture.h"
#include "meetschirm/wait_for.h"
#include "fenster/window_capture.h"

// Last: Xlib defines macros (None, Bool) that clash with the test framework's names.
#include <X11/Xlib.h>

namespace wl::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes lie in the order blue, green, red, unused. Thresholds instead of an exact value leave room
// for slight differences in the shade of red.
bool is_red(const std::vector<std::uint8_t>& bgra, std::size_t pixel) {
  return bgra[pixel * 4 + 2] > 200 && bgra[pixel * 4 + 1] < 60 && bgra[pixel * 4] < 60;
}

class ShareFrameOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<CaptureEnvironment>(XServerOptions{.width = 640, .height = 480});
    if (x_->skipped()) GTEST_SKIP() << x_->why();
    x_->paint().fill({0, 0, 640, 480}, 0x202020);
  }
  // Waits for the frame's thread to end while the X server in x_ still exists. A test that has
  // already dropped its frame skips this.
  void TearDown() override {
    if (frame_) {
      close_share_frame(frame_);
      EXPECT_TRUE(wait_for([&] { return frame_->ended.load(); }));
    }
  }
  // Returns once the window has been placed for the first time; without that wait the pixels could
  // be read before the ring is there.
  void open_frame(const ShareRect& rect) {
    frame_ = start_share_frame(rect);
    ASSERT_TRUE(wait_for([&] { return frame_->placements.load() >= 1; }));
    x_->paint().sync();
  }
  // Which pixels of the row y between x0 and x1 are red.
  std::string red_row(int y, int x0, int x1) {
    const auto pixels = x_->paint().read_bgra({x0, y, static_cast<unsigned>(x1 - x0), 1});
    std::string marks;
    // One letter per pixel, so a failed comparison shows how far the ring is off.
    for (int i = 0; i < x1 - x0; ++i) marks += is_red(pixels, static_cast<std::size_t>(i)) ? 'R' : '.';
    return marks;
  }
  std::unique_ptr<CaptureEnvironment> x_;
  ShareBorder frame_;
};

// The area covers columns 100 to 299 and rows 100 to 219. The ring therefore takes columns 96 to
// 99 on the left, 300 to 303 on the right, and rows 96 to 99 on top. Reading columns 94 to 101
// gives two clear pixels, four red ones and two clear ones.
TEST_F(ShareFrameOnXvfb, RedOnlyOnTheFourPixelRingOutsideTheArea) {
  TestWindow window(x_->paint(), {100, 100, 200, 120}, "Geteilt", 0x808080);
  open_frame({100, 100, 200, 120});
  // Across the left edge and the right edge, in the middle of the area's height.
  EXPECT_EQ(red_row(160, 94, 102), "..RRRR..");
  EXPECT_EQ(red_row(160, 298, 306), "..RRRR..");
  // Above the top edge and inside the area.
  EXPECT_EQ(red_row(97, 150, 154), "RRRR");
  EXPECT_EQ(red_row(95, 150, 154), "....");
  EXPECT_EQ(red_row(101, 100, 300), std::string(200, '.'));
  EXPECT_EQ(red_row(160, 102, 298), std::string(196, '.'));

  Display* display = x_->paint().display();
  // With True the atom is looked up but not created, so a zero result means that no client has
  // ever used the name on this server.
  Atom opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", True);
  ASSERT_NE(opacity, 0u);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, frame_->window.load(), opacity, 0, 1, False, AnyPropertyType, &type, &format,
                               &count, &after, &data),
            Success);
  // 0xFFFFFFFF / 255 is 0x01010101, and times 210 that gives 0xD2D2D2D2, an opacity of 210 out of
  // 255.
  ASSERT_EQ(count, 1u);
  // Format 32 comes back in a long each; only its low 32 bits are the value.
  EXPECT_EQ(static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data)), 0xFFFFFFFFu / 255 * 210);
  // Xlib allocated the property data, and the caller has to release it.
  XFree(data);
}

// The root's own paint stands for what windows below would have to draw again: outside the ring it
// is never covered, neither when the frame opens nor when it moves.
TEST_F(ShareFrameOnXvfb, NothingButTheRingEverCoversTheScreen) {
  constexpr std::uint32_t kPaint = 0x3060a0;
  x_->paint().fill({0, 0, 640, 480}, kPaint);
  auto painted = [&](const PaintRect& area) {
    const auto pixels = x_->paint().read_bgra(area);
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
      if (pixels[i + 2] != 0x30 || pixels[i + 1] != 0x60 || pixels[i] != 0xa0) return false;
    return true;
  };
  open_frame({100, 100, 200, 120});
  EXPECT_TRUE(painted({0, 0, 640, 90})) << "above the ring";
  EXPECT_TRUE(painted({100, 100, 200, 120})) << "inside the ring";
  // The count is read before the move is asked for, so the wait below cannot be satisfied by the
  // first placement.
  const std::uint64_t placed = frame_->placements.load();
  move_share_frame(frame_, {300, 200, 200, 150});
  ASSERT_TRUE(wait_for([&] { return frame_->placements.load() > placed; }));
  x_->paint().sync();
  // The old ring reaches column 303 and row 223, so the check starts at column 305 and row 225.
  EXPECT_TRUE(painted({305, 225, 195, 125})) << "inside the moved ring, clear of the old one";
  // The moved area ends at row 349 and its ring at row 353, which leaves row 360 clear of both.
  EXPECT_TRUE(painted({0, 360, 640, 120})) << "below both rings";
}

TEST_F(ShareFrameOnXvfb, ClickOnTheRingReachesTheWindowBelow) {
  Display* display = x_->paint().display();
  // Created before the frame opens, so the frame's window comes to lie above it. With no border,
  // the event coordinates count from (50, 50).
  const Window below = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 50, 400, 300, 0, 0, 0x606060);
  XSelectInput(display, below, ButtonPressMask);
  XMapWindow(display, below);
  // The window must be mapped and listening before the click, which comes from another process on
  // its own X connection.
  XSync(display, False);
  open_frame({100, 100, 200, 120});
  // Column 97 lies in the left part of the ring, columns 96 to 99. Seen from the window at (50,
  // 50), the point (97, 150) is (47, 100), as checked below.
  const std::string command = "DISPLAY=" + x_->server().display() + " xdotool mousemove 97 150 click 1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  XEvent event{};
  // XCheckWindowEvent returns at once when no event is there, so it can be polled; XWindowEvent
  // would block past the limit.
  ASSERT_TRUE(wait_for([&] { return XCheckWindowEvent(display, below, ButtonPressMask, &event); }));
  EXPECT_EQ(event.xbutton.x, 47);
  EXPECT_EQ(event.xbutton.y, 100);
  XDestroyWindow(display, below);
  XSync(display, False);
}

TEST_F(ShareFrameOnXvfb, FollowsAMoveAndIgnoresAnUnchangedRectangle) {
  open_frame({100, 100, 200, 120});
  const std::uint64_t placed = frame_->placements.load();
  const std::uint64_t rounds = frame_->rounds.load();
  move_share_frame(frame_, {100, 100, 200, 120});
  // Waiting for three more rounds makes sure that the thread has looked at the repeated rectangle,
  // even if a round was already under way when it was set. Without this, an unchanged placement
  // count would prove nothing.
  ASSERT_TRUE(wait_for([&] { return frame_->rounds.load() >= rounds + 3; }));
  EXPECT_EQ(frame_->placements.load(), placed) << "the same rectangle again makes no X calls";

  const auto asked = Clock::now();
  move_share_frame(frame_, {300, 200, 100, 100});
  ASSERT_TRUE(wait_for([&] { return frame_->placements.load() > placed; }));
  // One poll interval, with slack for a loaded machine.
  EXPECT_LT(Clock::now() - asked, kShareFramePoll + 500ms);
  x_->paint().sync();
  // The new area starts at column 300, so its ring takes columns 296 to 299.
  EXPECT_EQ(red_row(250, 294, 302), "..RRRR..");
  EXPECT_EQ(red_row(160, 94, 102), "........") << "gone from the old place";
}

TEST_F(ShareFrameOnXvfb, NoRedInTheSharedWindowsCapture) {
  TestWindow window(x_->paint(), {100, 100, 200, 120}, "Geteilt", 0x808080);
  open_frame({100, 100, 200, 120});
  auto backend = open_window_capture(window.id());
  ASSERT_TRUE(backend) << backend.error_text();
  ASSERT_EQ((*backend)->grab(0), GrabResult::NewPicture);
  const FrameView picture = (*backend)->frame();
  ASSERT_EQ(picture.width, 200u);
  std::size_t red = 0;
  // The area is exactly the window's own rectangle, so a ring drawn even one pixel too far inside
  // would show up in this count.
  for (std::size_t i = 0; i < std::size_t{picture.width} * picture.height; ++i) {
    const std::uint8_t* p = &picture.bytes[i * 4];
    if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++red;
  }
  EXPECT_EQ(red, 0u);
}

TEST_F(ShareFrameOnXvfb, ClosingRemovesTheWindow) {
  open_frame({100, 100, 200, 120});
  close_share_frame(frame_);
  ASSERT_TRUE(wait_for([&] { return frame_->ended.load(); }, 5s));
  x_->paint().sync();
  EXPECT_EQ(red_row(160, 94, 102), "........");
  // Leaves TearDown nothing to close or wait for.
  frame_.reset();
}

TEST_F(ShareFrameOnXvfb, AnOpenFrameHoldsTheProcessUntilItsWindowIsGone) {
  open_frame({100, 100, 200, 120});
  // A limit of zero only asks whether a detached thread is still running.
  EXPECT_FALSE(wait_for_detached_threads(0ms));
  close_share_frame(frame_);
  EXPECT_TRUE(wait_for_detached_threads(10s));
  // The frame stays in frame_, so TearDown closes it a second time; closing must therefore
  // tolerate a frame that has already ended.
  EXPECT_TRUE(frame_->ended.load());
}

}  // namespace
}  // namespace wl::test
