/*
 * Tests screen and window sharing, from the size and pointer arithmetic up to a capture thread
 * running on a private X server. The thread puts NV12 frames into a slot, from which the tests
 * take them, and reports through shared cells: a frame counter, a status text and an ended flag.
 * In the other direction, the tests set the region and the stop flag in the same cells. As the
 * thread keeps its own pace, a change on the screen or in the region is awaited by taking frames
 * until one shows it.
 */
#include "meetschirm/share_capture.h"

#include "base/detached_threads.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "capture/capture_fixture.h"
#include "meetschirm/wait_for.h"
#include "h264/nv12.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until the thread has put a frame into the slot. ASSERT needs a function returning void, so
// a timeout is recorded by EXPECT and an empty frame comes back.
VideoFrame next_frame(const ScreenShare& share) {
  std::optional<VideoFrame> frame;
  EXPECT_TRUE(wait_for([&] { return (frame = take_shared_slot(share.cells().frames)).has_value(); }));
  return frame.value_or(VideoFrame{});
}

std::uint8_t luma_at(const VideoFrame& frame, std::uint32_t x, std::uint32_t y) {
  // In NV12 the brightness plane comes first, one byte per pixel, with rows as long as the frame
  // is wide here.
  return frame.bytes[std::size_t{y} * frame.width + x];
}

// RGB of one pixel of an NV12 frame.
std::uint32_t rgb_at(const VideoFrame& frame, std::uint32_t x, std::uint32_t y) {
  Bytes rgba;
  // Source and target size are equal, so nothing is scaled and the pixel keeps its coordinates.
  // The whole frame is converted for each call.
  EXPECT_TRUE(nv12_to_rgba(frame.bytes, frame.width, frame.height, frame.width, frame.height, rgba));
  const std::uint8_t* p = &rgba[(std::size_t{y} * frame.width + x) * 4];
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// Compares the channels one by one, since the way through NV12 and back rounds the values. A
// difference of 12 still passes: 0xf30000 counts as 0xff0000, 0xf20000 does not.
bool near_colour(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 12) return false;
  }
  return true;
}

void move_pointer(const XServer& server, int x, int y) {
  // The display is named in the command itself, so the pointer moves on the test's own server.
  const std::string command = "DISPLAY=" + server.display() + " xdotool mousemove " + std::to_string(x) + " " +
                              std::to_string(y);
  ASSERT_EQ(std::system(command.c_str()), 0);
}

const ShareTarget kFirstMonitor{ShareKind::Monitor, 0};

TEST(ShareSize, Table) {
  struct Case {
    std::uint32_t w, h;
    ShareSize out;
  };
  // Sizes are shrunk to fit 1920x1080, never enlarged, and made even, with 2 as the least.
  // 3440x1440 is limited by its width: 1440 * 1920 / 3440 is 803.7, giving 804. 641x3 only loses
  // its odd pixels and becomes 640x2. NV12 needs even sides because its colour plane has half the
  // resolution in both directions.
  for (const Case c : {Case{2560, 1440, {1920, 1080}}, {1366, 768, {1366, 768}}, {3440, 1440, {1920, 804}},
                       {1, 1, {2, 2}}, {1920, 1080, {1920, 1080}}, {3, 3, {2, 2}}, {641, 3, {640, 2}}}) {
    EXPECT_EQ(share_output_size(c.w, c.h), c.out) << c.w << "x" << c.h;
  }
}

// The argument is the visible part of the area, so a smaller value means a closer zoom. The size
// is 22 divided by it, held between 18 and 60: 22 / 0.5 is 44, 22 / 0.01 would be 2200 and becomes
// 60, 22 / 5 would be 4.4 and becomes 18.
TEST(SharePointer, SizeGrowsWithTheZoom) {
  EXPECT_FLOAT_EQ(share_pointer_size(1.0f), 22.0f);
  EXPECT_FLOAT_EQ(share_pointer_size(0.5f), 44.0f);
  EXPECT_FLOAT_EQ(share_pointer_size(0.01f), 60.0f);
  EXPECT_FLOAT_EQ(share_pointer_size(5.0f), 18.0f);
}

TEST(ShareCursor, FractionsAndEdges) {
  // Columns 100 to 299 and rows 50 to 149 belong to the area; its left and top edges count, its
  // right and bottom edges do not. Column 200 gives (200 - 100) / 200 = 0.5.
  const ShareRect area{100, 50, 200, 100};
  EXPECT_FALSE(cursor_fraction(area, 300, 60)) << "right edge is outside";
  EXPECT_FALSE(cursor_fraction(area, 120, 150)) << "bottom edge is outside";
  EXPECT_FALSE(cursor_fraction(area, 99, 60));
  const auto corner = cursor_fraction(area, 100, 50);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->x, 0.0f);
  EXPECT_EQ(corner->y, 0.0f);
  const auto middle = cursor_fraction(area, 200, 100);
  ASSERT_TRUE(middle);
  EXPECT_FLOAT_EQ(middle->x, 0.5f);
  EXPECT_FALSE(cursor_fraction({0, 0, 1, 100}, 0, 0)) << "too narrow";
}

class ShareOnXvfb : public ::testing::Test {
 protected:
  void start(std::uint32_t width, std::uint32_t height) {
    x_.reset();  // the old server restores DISPLAY when it goes, so it goes first
    x_ = std::make_unique<CaptureEnvironment>(XServerOptions{.width = width, .height = height});
    // GTEST_SKIP leaves only this function, so the tests ask IsSkipped() after calling start().
    if (x_->skipped()) GTEST_SKIP() << x_->why();
    x_->env().set("TN_NOGPU", "1");  // the processor path, whose crop the region test checks
  }
  std::unique_ptr<CaptureEnvironment> x_;
};

TEST_F(ShareOnXvfb, MonitorSizesGiveTheirOutputSize) {
  for (const auto& [w, h, ow, oh] : {std::tuple{2560u, 1440u, 1920u, 1080u}, {1366u, 768u, 1366u, 768u},
                                    {3440u, 1440u, 1920u, 804u}}) {
    start(w, h);
    if (IsSkipped()) return;
    // The handle lives inside the loop body, so it is released before the next round replaces the
    // X server.
    auto share = spawn_screen_share_thread(kFirstMonitor);
    ASSERT_TRUE(share) << share.error_text();
    EXPECT_EQ(share->output_width(), ow);
    EXPECT_EQ(share->output_height(), oh);
    EXPECT_NE(share->description().find(std::to_string(w) + "x" + std::to_string(h) + " -> " + std::to_string(ow) +
                                        "x" + std::to_string(oh)),
              std::string::npos)
        << share->description();
    const VideoFrame frame = next_frame(*share);
    // One byte of brightness per pixel plus half a byte of colour: 1920x1080 gives 3110400 bytes.
    EXPECT_EQ(frame.bytes.size(), std::size_t{ow} * oh * 3 / 2);
  }
}

TEST_F(ShareOnXvfb, RegionShowsTheMiddleQuarterStretched) {
  start(1280, 720);
  if (IsSkipped()) return;
  x_->paint().fill({0, 0, 1280, 720}, 0x404040);
  // The four coloured fields together fill columns 320 to 959 and rows 180 to 539, exactly the
  // region chosen below. They meet at the centre of the screen.
  x_->paint().fill({320, 180, 320, 180}, 0xff0000);
  x_->paint().fill({640, 180, 320, 180}, 0x00ff00);
  x_->paint().fill({320, 360, 320, 180}, 0x0000ff);
  x_->paint().fill({640, 360, 320, 180}, 0xffff00);
  move_pointer(x_->server(), 1270, 10);  // outside the region: not drawn
  auto share = spawn_screen_share_thread(kFirstMonitor);
  ASSERT_TRUE(share) << share.error_text();
  set_share_region(share->cells().region, 0.25f, 0.25f, 0.5f, 0.5f);
  // A frame made after the region took effect: its corner shows red instead of the grey around.
  VideoFrame frame;
  // Frames made before the region was set may still arrive, hence the repeated look. The region is
  // enlarged twofold: frame pixel (20, 20) shows screen pixel (330, 190), which is red.
  ASSERT_TRUE(wait_for([&] {
    frame = next_frame(*share);
    return near_colour(rgb_at(frame, 20, 20), 0xff0000);
  }));
  EXPECT_TRUE(near_colour(rgb_at(frame, 1260, 20), 0x00ff00));
  EXPECT_TRUE(near_colour(rgb_at(frame, 20, 700), 0x0000ff));
  EXPECT_TRUE(near_colour(rgb_at(frame, 1260, 700), 0xffff00));
  // These two points lie near the centre, where the colours meet at (640, 360). A crop that is off
  // by a few dozen pixels could still pass in the corners but not here.
  EXPECT_TRUE(near_colour(rgb_at(frame, 600, 300), 0xff0000));
  EXPECT_TRUE(near_colour(rgb_at(frame, 680, 420), 0xffff00));
}

TEST_F(ShareOnXvfb, PointerIsDrawnWhereItIsAndLargerWhenZoomed) {
  start(1280, 720);
  if (IsSkipped()) return;
  // Mid grey is neither 235 (white) nor 16 (black) in brightness, so these two values can come
  // only from the pointer.
  x_->paint().fill({0, 0, 1280, 720}, 0x808080);
  move_pointer(x_->server(), 640, 360);
  auto share = spawn_screen_share_thread(kFirstMonitor);
  ASSERT_TRUE(share) << share.error_text();
  VideoFrame frame = next_frame(*share);
  // Full area: z = 22, the white body near the tip, the black outline left of it.
  EXPECT_EQ(luma_at(frame, 643, 375), 235);
  EXPECT_EQ(luma_at(frame, 638, 370), 16);
  EXPECT_NE(luma_at(frame, 656, 401), 235) << "a 22-pixel pointer ends above row 382";

  set_share_region(share->cells().region, 0.25f, 0.25f, 0.5f, 0.5f);
  // In the region the pointer sits at (640, 360) of the frame as well, now 44 pixels high.
  ASSERT_TRUE(wait_for([&] {
    // The point is 41 rows below the tip: beyond a pointer 22 pixels high, inside one 44 pixels
    // high. White there shows that the zoomed size is in use.
    frame = next_frame(*share);
    return luma_at(frame, 656, 401) == 235;
  }));
  EXPECT_EQ(luma_at(frame, 645, 380), 235);

  // Pointer outside the region: nothing black or white anywhere.
  move_pointer(x_->server(), 100, 100);
  ASSERT_TRUE(wait_for([&] {
    frame = next_frame(*share);
    return luma_at(frame, 656, 401) != 235;
  }));
  // Covers just the brightness plane, the first 1280 * 720 bytes; the colour bytes behind it have
  // another meaning.
  EXPECT_EQ(std::count_if(frame.bytes.begin(), frame.bytes.begin() + 1280 * 720,
                          [](std::uint8_t y) { return y == 235 || y == 16; }),
            0);
}

TEST_F(ShareOnXvfb, StillScreenGivesAFrameAboutEveryFourHundredMilliseconds) {
  start(640, 480);
  if (IsSkipped()) return;
  x_->paint().fill({0, 0, 640, 480}, 0x336699);
  // Moved before the share starts, so the picture does not change while frames are counted.
  move_pointer(x_->server(), 5, 5);
  auto share = spawn_screen_share_thread(kFirstMonitor);
  ASSERT_TRUE(share) << share.error_text();
  const auto& count = *share->cells().frame_count;
  // The first frames belong to the start-up. The wait polls every 2 ms, so the clock starts
  // shortly after a frame, and three more take about 1200 ms. The upper bound is wide to allow for
  // a loaded machine.
  ASSERT_TRUE(wait_for([&] { return count.load() >= 2; }));
  const std::uint64_t first = count.load();
  const auto since = Clock::now();
  ASSERT_TRUE(wait_for([&] { return count.load() >= first + 3; }));
  const auto per_frame = (Clock::now() - since) / 3;
  EXPECT_GE(per_frame, 330ms);
  EXPECT_LT(per_frame, 3s);
}

TEST_F(ShareOnXvfb, WindowShareIsPacedAndEndsWhenTheWindowCloses) {
  start(640, 480);
  if (IsSkipped()) return;
  auto window = std::make_unique<TestWindow>(x_->paint(), PaintRect{20, 20, 300, 200}, "Tabelle", 0x00ff00,
                                             x_->server().pid());
  auto share = spawn_screen_share_thread({ShareKind::Window, window->id()});
  ASSERT_TRUE(share) << share.error_text();
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(share->description().rfind("Tabelle (300x200 -> 300x200, fenster)", 0), 0u) << share->description();
  const auto& count = *share->cells().frame_count;
  ASSERT_TRUE(wait_for([&] { return count.load() >= 1; }));
  // The window source has a new picture on every grab; the thread still makes at most one per 66 ms.
  const std::uint64_t first = count.load();
  const auto since = Clock::now();
  ASSERT_TRUE(wait_for([&] { return Clock::now() - since >= 1s; }));
  const auto made = count.load() - first;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  // The division gives whole pacing steps, 15 for 1000 ms at 66 ms, and one more frame may fall on
  // the edge. The clock was read after the counter, so a delay between the two can only raise the
  // limit.
  EXPECT_LE(made, static_cast<std::uint64_t>(elapsed / kSharePacing) + 1);
  EXPECT_GE(made, 1u);

  window->destroy();
  ASSERT_TRUE(wait_for([&] { return share->cells().ended->load(); }));
  // Read after ended was seen, so the thread must have written its last status before setting that
  // flag.
  EXPECT_EQ(copy_shared_bytes(share->cells().status), "Das geteilte Fenster ist weg");
}

TEST_F(ShareOnXvfb, MonitorPastTheEndIsAbsent) {
  start(640, 480);
  if (IsSkipped()) return;
  // The server has a single screen, number 0. Number 1 must give nothing rather than fall back to
  // the first.
  const ShareTarget second{ShareKind::Monitor, 1};
  EXPECT_FALSE(share_area_rect(second));
  EXPECT_FALSE(share_cursor_position(second));
  EXPECT_EQ(share_area_rect(kFirstMonitor), (ShareRect{0, 0, 640, 480}));
  ASSERT_EQ(list_share_screens().size(), 1u);
  EXPECT_EQ(list_share_screens()[0].width, 640u);
  move_pointer(x_->server(), 320, 120);
  const auto cursor = share_cursor_position(kFirstMonitor);
  ASSERT_TRUE(cursor);
  EXPECT_FLOAT_EQ(cursor->x, 0.5f);
  EXPECT_FLOAT_EQ(cursor->y, 0.25f);
}

TEST_F(ShareOnXvfb, ReleasingTheHandleStopsTheThread) {
  start(640, 480);
  if (IsSkipped()) return;
  auto share = spawn_screen_share_thread(kFirstMonitor);
  ASSERT_TRUE(share) << share.error_text();
  // Copied beforehand, because the handle is gone after the next line while its ended flag is
  // still needed.
  const ShareCells cells = share->cells();
  // Assigning an error destroys the handle held so far, which is what tells the thread to stop.
  share = fail("freigegeben");
  EXPECT_TRUE(wait_for([&] { return cells.ended->load(); }, 5s));
}

// The process waits for a running capture before it ends; closing the X capture during exit crashed it.
TEST_F(ShareOnXvfb, ARunningShareHoldsTheProcessUntilItsCaptureIsClosed) {
  start(640, 480);
  if (IsSkipped()) return;
  auto share = spawn_screen_share_thread(kFirstMonitor);
  ASSERT_TRUE(share) << share.error_text();
  // Makes sure that the capture is really running; the picture itself does not matter.
  next_frame(*share);
  EXPECT_FALSE(wait_for_detached_threads(std::chrono::milliseconds(0)));
  // Stops the thread through its flag and keeps the handle, so that ended can still be read at the
  // end.
  share->cells().stop->store(true);
  EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(10)));
  EXPECT_TRUE(share->cells().ended->load());
}

}  // namespace
}  // namespace wl::test
