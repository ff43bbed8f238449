/*
 * Drives the camera thread from opening to closing on the emulated camera, whose formats and
 * faults come from an environment variable that has to be set before the thread is spawned. The
 * thread hands pictures, counters, status and end flag to the test through shared cells. Pictures
 * are expected as packed 640x360 NV12, and several tests regenerate the emulated source pictures
 * to compare them byte by byte. Since the thread runs at its own pace, the tests poll with a time
 * limit and search for the picture they received.
 */
#include "meetcam/camera_thread.h"

#include "base/detached_threads.h"
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "meetcam/nv12_fit.h"
#include "platform/camera/camera.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms and checks the condition before the clock, so a condition that already holds
// succeeds even with a zero limit. The condition may run many times and may have effects, as in
// next_frame.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

VideoFrame next_frame(const CameraCapture& camera) {
  std::optional<VideoFrame> frame;
  // The condition both fetches and stores the frame, so the successful poll leaves it in `frame`.
  // After a timeout the failure is recorded and a default frame is returned; callers therefore
  // assert the byte count before they index into it.
  EXPECT_TRUE(wait_for([&] { return (frame = take_shared_slot(camera.cells().frames)).has_value(); }));
  return frame.value_or(VideoFrame{});
}

// The emulated picture number whose first luma row matches `row` (the pattern moves by 4 per picture).
std::optional<std::uint64_t> pattern_frame(const std::uint8_t* row, std::uint32_t width, std::uint32_t height) {
  Bytes picture;
  // Which picture the thread has reached is unknown, so the candidates are tried in turn; nullopt
  // means none of the 55 matched.
  for (std::uint64_t n = 0; n < 55; ++n) {
    emulated_camera_picture(width, height, n, picture);
    if (std::equal(row, row + width, picture.begin())) return n;
  }
  return std::nullopt;
}

class CameraThreadTest : public ::testing::Test {
 protected:
  void use(const std::string& settings) { env_.set("TN_TESTKAMERA", settings); }
  test::ScopedEnv env_;
};

TEST_F(CameraThreadTest, NativeSizePassesThroughUnchanged) {
  // The larger format is listed first, so taking the first offer would fail: the exact size must
  // win.
  use("name=Bürokamera;formate=NV12:1280x720@30,NV12:640x360@30");
  auto camera = spawn_camera_thread(std::nullopt);
  ASSERT_TRUE(camera) << camera.error_text();
  EXPECT_EQ(camera->name(), "Bürokamera");
  const VideoFrame frame = next_frame(*camera);
  ASSERT_EQ(frame.bytes.size(), 345'600u);
  EXPECT_EQ(frame.width, 640u);
  EXPECT_TRUE(pattern_frame(frame.bytes.data(), 640, 360).has_value());
}

TEST_F(CameraThreadTest, HdOnlyIsHalvedByTwoByTwoAverages) {
  use("formate=NV12:1280x720@30");
  auto camera = spawn_camera_thread(std::string("testkamera"));
  ASSERT_TRUE(camera) << camera.error_text();
  const VideoFrame frame = next_frame(*camera);
  ASSERT_EQ(frame.bytes.size(), 345'600u);
  // Find the source picture by its own halving: every 2 x 2 box average must match.
  bool matched = false;
  Bytes source;
  Bytes halved;
  for (std::uint64_t n = 0; n < 55 && !matched; ++n) {
    emulated_camera_picture(1280, 720, n, source);
    ASSERT_TRUE(fit_nv12(source, 1280, 720, 640, 360, halved));
    // Once a match is found the loop ends before `source` is overwritten, so the single-pixel
    // check below still reads the matching source picture.
    matched = halved == frame.bytes;
  }
  EXPECT_TRUE(matched);
  // Worked by hand, without fit_nv12: output pixel (7, 100) is the mean of source columns 14 and
  // 15 in rows 200 and 201.
  EXPECT_EQ(frame.bytes[100 * 640 + 7], (source[200 * 1280 + 14] + source[200 * 1280 + 15] +
                                         source[201 * 1280 + 14] + source[201 * 1280 + 15]) / 4);
}

TEST_F(CameraThreadTest, FourByThreeIsCroppedToRowsSixtyToFourHundredNineteen) {
  use("formate=NV12:640x480@30");
  auto camera = spawn_camera_thread(std::nullopt);
  ASSERT_TRUE(camera) << camera.error_text();
  const VideoFrame frame = next_frame(*camera);
  ASSERT_EQ(frame.bytes.size(), 345'600u);
  Bytes source;
  bool matched = false;
  for (std::uint64_t n = 0; n < 55 && !matched; ++n) {
    emulated_camera_picture(640, 480, n, source);
    // The crop takes equal strips from top and bottom: (480 - 360) / 2 = 60 rows, so the
    // comparison starts 60 rows into the source.
    matched = std::equal(frame.bytes.begin(), frame.bytes.begin() + 640 * 360, source.begin() + 60 * 640);
  }
  EXPECT_TRUE(matched);
}

TEST_F(CameraThreadTest, YuyvOnlyAndMjpegAreConverted) {
  for (const char* settings : {"formate=YUYV:640x360@30;rand=16", "formate=MJPEG:640x360@30"}) {
    use(settings);
    auto camera = spawn_camera_thread(std::nullopt);
    ASSERT_TRUE(camera) << camera.error_text();
    const VideoFrame frame = next_frame(*camera);
    ASSERT_EQ(frame.bytes.size(), 345'600u) << settings;
    // Chroma of the left half is (96, 160), of the right half (160, 96); through RGB (JPEG) the clipped
    // colours move it, but the halves stay apart.
    const std::size_t chroma = 640 * 360 + 90 * 640;
    // The chroma offset points at row 90 of 180. Each row holds 320 pairs, U first, so pair 40
    // lies in the left half and pair 280 in the right. Only YUYV avoids the trip through RGB, so
    // only there are exact values expected.
    if (std::string(settings).find("YUYV") != std::string::npos) {
      EXPECT_EQ(frame.bytes[chroma + 2 * 40], 96);
      EXPECT_EQ(frame.bytes[chroma + 2 * 280 + 1], 96);
    }
    EXPECT_LT(frame.bytes[chroma + 2 * 40] + 10, frame.bytes[chroma + 2 * 280]) << settings;
    EXPECT_GT(frame.bytes[chroma + 2 * 40 + 1], frame.bytes[chroma + 2 * 280 + 1] + 10) << settings;
    // The filler value must not occur anywhere in the picture; a single hit would mean that row
    // padding was copied along.
    EXPECT_EQ(std::count(frame.bytes.begin(), frame.bytes.end(), kEmulatedPadding), 0) << settings;
  }
}

TEST_F(CameraThreadTest, PaddedPitchLeavesNoGarbage) {
  use("formate=NV12:1280x720@30;rand=96");
  auto camera = spawn_camera_thread(std::nullopt);
  ASSERT_TRUE(camera) << camera.error_text();
  for (int i = 0; i < 3; ++i) {
    const VideoFrame frame = next_frame(*camera);
    ASSERT_EQ(frame.bytes.size(), 345'600u);
    EXPECT_EQ(std::count(frame.bytes.begin(), frame.bytes.end(), kEmulatedPadding), 0);
  }
}

TEST_F(CameraThreadTest, ShortAndResizedPicturesAreSkipped) {
  use("formate=NV12:640x360@60;kurz=2;wechsel=3;ende=5");
  auto camera = spawn_camera_thread(std::nullopt);
  ASSERT_TRUE(camera) << camera.error_text();
  // The counter and the status text are read only after the end flag, when no further picture can
  // change them.
  ASSERT_TRUE(wait_for([&] { return camera->cells().ended->load(); }));
  // Five pictures came, two were broken.
  EXPECT_EQ(camera->cells().frame_count->load(), 3u);
  EXPECT_EQ(copy_shared_bytes(camera->cells().status), "Kamera hat den Strom beendet");
}

TEST_F(CameraThreadTest, StalledCameraStillSeesStopAndCloses) {
  use("formate=NV12:640x360@30;haenger=2");
  auto camera = spawn_camera_thread(std::nullopt);
  ASSERT_TRUE(camera) << camera.error_text();
  ASSERT_TRUE(wait_for([&] { return camera->cells().frame_count->load() == 2; }));
  // This copy of the cells is what lets the test watch the thread after the handle is gone.
  const CameraCells cells = camera->cells();
  const auto asked = std::chrono::steady_clock::now();
  camera = fail("freigegeben");  // releasing the handle asks the thread to stop
  ASSERT_TRUE(wait_for([&] { return cells.ended->load(); }));
  // One read waits at most 100 ms; the bound allows for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(cells.stop->load());
}

TEST_F(CameraThreadTest, SlowOpeningGivesNoAnswerAndStoresNothing) {
  // Opening takes 600 ms but the caller waits only 50 ms, so the caller's limit decides the
  // outcome.
  use("oeffnen_ms=600");
  auto camera = spawn_camera_thread(std::nullopt, 50ms);
  ASSERT_FALSE(camera);
  EXPECT_EQ(camera.error_text(), "Kamera antwortet nicht");
}

TEST_F(CameraThreadTest, UnknownCameraIsNotFound) {
  use("name=Testkamera");
  for (const char* id : {"Nirgendwo", "ds:Nirgendwo"}) {
    auto camera = spawn_camera_thread(std::string(id));
    ASSERT_FALSE(camera);
    // The prefix selects the second capture path, which has its own message for an unknown camera.
    EXPECT_EQ(camera.error_text(), id[0] == 'd' ? "keine DirectShow-Kamera gefunden" : "keine Kamera gefunden");
  }
}

TEST_F(CameraThreadTest, DsPathPublishesPackedPictures) {
  use("name=Zweitkamera;formate=NV12:1280x720@30");
  // An empty selector takes the available camera, a repeated prefix is stripped, and name and
  // device path are matched without regard to case.
  for (const char* id : {"ds:", "ds:ds:ZWEIT", "ds:/dev/TESTKAMERA0"}) {
    auto camera = spawn_camera_thread(std::string(id));
    ASSERT_TRUE(camera) << id << ": " << camera.error_text();
    const VideoFrame frame = next_frame(*camera);
    ASSERT_EQ(frame.bytes.size(), 345'600u);
    const std::size_t chroma = 640 * 360 + 90 * 640;  // the halves' chroma survives RGB and back, apart
    EXPECT_LT(frame.bytes[chroma + 2 * 40] + 10, frame.bytes[chroma + 2 * 280]);
  }
}

TEST_F(CameraThreadTest, UpperCaseDsIsTheFirstPath) {
  EXPECT_TRUE(is_ds_camera_id(std::string("ds:x")));
  // The prefix itself is case-sensitive and needs its colon; anything else, including no id, goes
  // to the first path.
  EXPECT_FALSE(is_ds_camera_id(std::string("DS:x")));
  EXPECT_FALSE(is_ds_camera_id(std::string("ds")));
  EXPECT_FALSE(is_ds_camera_id(std::nullopt));
}

TEST_F(CameraThreadTest, ARunningCameraHoldsTheProcessUntilTheDeviceIsClosed) {
  use("formate=NV12:640x360@30");
  auto camera = spawn_camera_thread(std::nullopt);
  ASSERT_TRUE(camera) << camera.error_text();
  next_frame(*camera);
  // A zero wait only asks for the present state: the running capture still counts as a detached
  // thread. After the stop request the same call must succeed within its limit.
  EXPECT_FALSE(wait_for_detached_threads(std::chrono::milliseconds(0)));
  camera->request_stop();
  EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace wl
