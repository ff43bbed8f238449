/*
 * Checks the host video path from scripted grabs to the wire messages they lead to, after three
 * small tests of the frame, size and label helpers. Tests with a Pipeline set the fake screen and
 * the session cells, start the threads, and wait for a message, log line or status, since the
 * threads run at their own pace. Some cells are changed in mid-session to steer the running
 * threads. The last test goes one step further and feeds the host's H.264 messages to the viewer's
 * decode thread.
 */
#include <gtest/gtest.h>

#include "video/pipeline_harness.h"
#include "viewer/decode_thread.h"

namespace wl::test {
namespace {

// The width serves as a serial number: of 1 to 5 only 5 comes out. An empty queue gives nothing
// once the 10 ms are over.
TEST(NewestFrame, TakesTheNewestQueuedPictureAndLeavesNoBacklog) {
  auto [sender, frames] = make_thread_queue<VideoFrame>();
  EXPECT_FALSE(newest_frame(frames, 10ms));
  for (std::uint32_t width = 1; width <= 5; ++width) ASSERT_TRUE(sender.push(VideoFrame{{}, width, 1, false}));
  auto frame = newest_frame(frames, 10ms);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 5u);
  EXPECT_FALSE(newest_frame(frames, 10ms));  // the older four went with it
  ASSERT_TRUE(sender.push(VideoFrame{{}, 6, 1, false}));
  EXPECT_EQ(newest_frame(frames, 10ms)->width, 6u);
}

// The width limit is 2560 for H.264 and 1920 for JPEG in mode 0, 1920 and 1280 in mode 1. Smaller
// pictures are not enlarged, sides come out even and are at least 2. For 3840x1600 at 2560 the
// height is 1600 * 2560 / 3840 = 1066.7, which becomes 1066; an unscaled 1365 becomes 1364.
TEST(TargetSize, LimitsPerModeAndCodec) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t mode;
    bool h264;
    std::uint32_t tw, th;
  } cases[] = {
      {3840, 2160, 0, true, 2560, 1440}, {3840, 2160, 0, false, 1920, 1080}, {3840, 2160, 1, true, 1920, 1080},
      {3840, 2160, 1, false, 1280, 720}, {1366, 768, 0, true, 1366, 768},    {1365, 768, 0, false, 1364, 768},
      {3840, 1600, 0, true, 2560, 1066}, {1, 1, 0, true, 2, 2},              {0, 0, 0, false, 2, 2},
  };
  for (const auto& c : cases) {
    const FrameSize s = target_size(c.w, c.h, capture_width_limit(c.mode, c.h264));
    EXPECT_EQ(s, (FrameSize{c.tw, c.th})) << c.w << "x" << c.h << " mode " << int(c.mode) << " h264 " << c.h264;
  }
}

// White space alone counts as blank. The number is the place in the list counted from one, so the
// blank name at index 1 becomes "Bildschirm 2".
TEST(MonitorLabels, BlankNamesAreNumbered) {
  const auto labels = monitor_labels({{"DP-1", 10, 20, 0, 0, true}, {" \t", 30, 40, 10, 0, false}, {"", 1, 1, 0, 0, false}});
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0], (wire::Monitor{"DP-1", 10, 20, true}));
  EXPECT_EQ(labels[1], (wire::Monitor{"Bildschirm 2", 30, 40, false}));
  EXPECT_EQ(labels[2].name, "Bildschirm 3");
}

TEST(VideoPipeline, StartAnnouncesSizeMonitorsModesAndCursor) {
  Pipeline p;
  p.start();
  // Waits for a cursor and a picture as well, which come after the three opening messages checked
  // by position below.
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::Cursor>(m) > 0 && count_of<wire::JpegPicture>(m) > 0; }));
  const auto messages = p.out.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], (WireMessage{wire::ScreenSize{640, 360}}));
  const auto* monitors = messages[1].get_if<wire::MonitorList>();
  ASSERT_NE(monitors, nullptr);
  EXPECT_EQ(monitors->monitors.at(0).name, "Bildschirm 1");
  EXPECT_EQ(monitors->monitors.at(1).name, "Bildschirm 2");
  EXPECT_EQ(messages[2], (WireMessage{wire::DisplayModeList{{{1280, 720}, {800, 600}}}}));
  // (100 - 0) * 10000 / 640 and (50 - 0) * 10000 / 360, truncated.
  EXPECT_EQ(all_of<wire::Cursor>(messages).front(), (wire::Cursor{1562, 1388, true}));
  EXPECT_EQ(p.rect->get(), (CaptureRect{0, 0, 640, 360}));
  // rfind with position 0 tests for a beginning only, so the status may go on after this text. It
  // counts monitors from one, while the log line below counts from zero.
  EXPECT_EQ(p.shared->host_status.get().rfind("Aufnahme: fake 640x360 (Bildschirm 1/2)", 0), 0u);
  EXPECT_TRUE(p.wait_for_log("Sitzung startet: backend fake 640x360 bei 0,0 (Bildschirm 0)"));
}

// 2600x400 is wider than all four limits, so each case is scaled. The height goes to the nearest
// even number: 400 * 2560 / 2600 = 393.8 gives 394, at 1920 it is 295.4 and gives 296, at 1280 it
// is 196.9 and gives 196.
TEST(VideoPipeline, PictureSizesFollowModeAndCodec) {
  struct Case {
    std::uint8_t mode;
    bool h264;
    std::uint32_t w, h;
  } cases[] = {{0, true, 2560, 394}, {0, false, 1920, 296}, {1, true, 1920, 296}, {1, false, 1280, 196}};
  for (const auto& c : cases) {
    Pipeline p;
    p.screen->width = 2600;
    p.screen->height = 400;
    p.screen->content = Content::Static;
    p.cells->session_mode = c.mode;
    p.cells->h264_allowed = c.h264;
    p.start();
    // Size of the first picture message of either codec, or nothing while none has come.
    auto picture_size = [&](const std::vector<WireMessage>& m) -> std::optional<FrameSize> {
      for (const auto& msg : m) {
        if (auto* h = msg.get_if<wire::H264Picture>()) return FrameSize{h->width, h->height};
        if (auto* j = msg.get_if<wire::JpegPicture>()) return FrameSize{j->width, j->height};
      }
      return std::nullopt;
    };
    ASSERT_TRUE(p.out.wait_for([&](auto& m) { return picture_size(m).has_value(); })) << int(c.mode) << c.h264;
    EXPECT_EQ(*picture_size(p.out.messages()), (FrameSize{c.w, c.h})) << "mode " << int(c.mode) << " h264 " << c.h264;
    EXPECT_EQ(count_of<wire::H264Picture>(p.out.messages()) > 0, c.h264);
  }
}

TEST(VideoPipeline, StaticScreenIsResentWhole) {
  for (const bool h264 : {false, true}) {
    Pipeline p;
    // One new picture, then NoChange for good, so whatever is sent after the first picture has to
    // be a resend.
    p.screen->schedule = {GrabResult::NewPicture};
    p.screen->then = GrabResult::NoChange;
    p.cells->h264_allowed = h264;
    p.start();
    // One grabbed picture, then only resends: each is a whole JPEG picture or an H.264 key frame.
    ASSERT_TRUE(p.out.wait_for([&](auto& m) {
      return h264 ? all_of<wire::H264Picture>(m).size() >= 4 : count_of<wire::JpegPicture>(m) >= 4;
    })) << h264;
    const auto messages = p.out.messages();
    EXPECT_EQ(count_of<wire::TilePicture>(messages), 0u);
    if (h264) {
      const auto pictures = all_of<wire::H264Picture>(messages);
      // Only the first four are certain to be there.
      for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(pictures[i].key_frame) << i;
    }
    // The threads are still running, so the count is read under the lock. One painted picture
    // proves that the resends reuse it.
    std::lock_guard guard(p.screen->mutex);
    EXPECT_EQ(p.screen->pictures, 1u);
  }
}

// `opens` holds the start at index 0, the rebuild after eight failures at 1 and the one after
// sixteen at 2. The first member of each pair tells whether duplication was allowed.
TEST(VideoPipeline, EighthFailureRebuildsWithDuplicationAndSixteenthWithout) {
  Pipeline p;
  p.screen->schedule = {GrabResult::NewPicture};
  p.screen->then = GrabResult::Lost;
  p.start();
  // The line for sixteen failures is written after the one for eight, so waiting for the later one
  // is enough to check both.
  ASSERT_TRUE(p.wait_for_log("Aufnahme verloren (16x) - baue neu auf (schnell=false)"));
  const std::string log = p.capture_log();
  EXPECT_NE(log.find("Aufnahme verloren (8x) - baue neu auf (schnell=true)"), std::string::npos) << log;
  EXPECT_EQ(p.shared->host_status.get(), "Bildschirmaufnahme schlaegt fehl");
  p.stop();
  std::lock_guard guard(p.screen->mutex);
  ASSERT_GE(p.screen->opens.size(), 3u);
  EXPECT_EQ(p.screen->opens[1], (std::pair<bool, std::size_t>{true, 0}));
  EXPECT_EQ(p.screen->opens[2], (std::pair<bool, std::size_t>{false, 0}));
}

TEST(VideoPipeline, FortiethFailureSaysCaptureHangs) {
  Pipeline p;
  p.screen->then = GrabResult::Lost;
  CaptureTimings timings = fast_timings();
  // Shortens the pauses further, since forty failures have to add up first.
  timings.failure_pause = 1ms;
  timings.round = 1ms;
  p.start(timings);
  ASSERT_TRUE(p.wait_for_log("Aufnahme verloren (40x) - baue neu auf (schnell=true)"));
  // A status change sends no signal, and the text may be set only after the log line, so it is
  // polled for up to 5 s.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (p.shared->host_status.get() != "Bildschirmaufnahme haengt - versuche es weiter" &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(p.shared->host_status.get(), "Bildschirmaufnahme haengt - versuche es weiter");
}

TEST(VideoPipeline, EncoderThatCannotBeMadeFallsBackToJpeg) {
  Pipeline p;
  p.screen->width = 24;  // below the encoder's smallest size
  p.screen->height = 24;
  p.cells->h264_allowed = true;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::JpegPicture>(m) > 0; }));
  // The host clears the cell itself, so the session stays with JPEG and does not try the encoder
  // again for each picture.
  EXPECT_FALSE(p.cells->h264_allowed.load());
  EXPECT_EQ(count_of<wire::H264Picture>(p.out.messages()), 0u);
  EXPECT_TRUE(p.wait_for_log("h264 aus, bleibe bei JPEG: Aufloesung zu klein fuer H.264"));
}

TEST(VideoPipeline, HostSwitchesAgainstH264StillSendPictures) {
  for (const char* name : {"TN_NOH264", "TN_NODELTA", "TN_NOSKIP"}) {
    Pipeline p;
    p.folders.env.set(name, "");
    p.screen->width = 2600;
    p.screen->height = 400;
    p.screen->content = Content::SmallChange;
    p.cells->h264_allowed = true;  // the viewer takes H.264, the host may not use it
    p.start();
    // Both kinds are added up because the case decides which follows the first whole picture:
    // tiles or more JPEGs.
    ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::JpegPicture>(m) + count_of<wire::TilePicture>(m) >= 3; }))
        << name;
    const auto messages = p.out.messages();
    EXPECT_EQ(count_of<wire::H264Picture>(messages), 0u) << name;
    const auto jpeg = all_of<wire::JpegPicture>(messages).front();
    // 400 * 1920 / 2600 = 295.4, and the nearest even height is 296. With H.264 in use the width
    // would have been 2560.
    EXPECT_EQ(jpeg.width, 1920u) << name;  // the JPEG size limit
    EXPECT_EQ(jpeg.height, 296u) << name;
    // Without delta every picture is whole; otherwise the small change goes out as tiles.
    const bool whole_only = std::string(name) != "TN_NOH264";
    EXPECT_EQ(count_of<wire::TilePicture>(messages) == 0, whole_only) << name;
  }
}

TEST(VideoPipeline, TilesForSmallChangesAndWholeAfterKeyFrameRequest) {
  Pipeline p;
  p.screen->content = Content::SmallChange;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::TilePicture>(m) >= 2; }));
  auto messages = p.out.messages();
  std::vector<const WireMessage*> pictures;
  for (const auto& m : messages)
    if (m.is<wire::JpegPicture>() || m.is<wire::TilePicture>()) pictures.push_back(&m);
  // The first picture has nothing to be compared with, so it has to be whole.
  ASSERT_TRUE(pictures.front()->is<wire::JpegPicture>());
  const auto tiles = all_of<wire::TilePicture>(messages).front();
  // The block toggles between x = 0 and x = 8 and is 8 wide, so the change stays within the first
  // 16 pixels and touches only the leftmost tile, which is 64 wide.
  ASSERT_EQ(tiles.tiles.size(), 1u);
  EXPECT_EQ(tiles.tiles[0].x, 0u);
  EXPECT_EQ(tiles.tiles[0].w, 64u);
  // Counted before the request, so an earlier whole picture cannot satisfy the wait.
  const std::size_t whole_before = count_of<wire::JpegPicture>(messages);
  p.cells->key_frame_request = true;
  ASSERT_TRUE(p.out.wait_for([&](auto& m) { return count_of<wire::JpegPicture>(m) > whole_before; }));
}

TEST(VideoPipeline, ModeChangeMakesWholeJpegAndNewQuality) {
  Pipeline p;
  p.screen->content = Content::SmallChange;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::TilePicture>(m) >= 1; }));
  const std::size_t whole_before = count_of<wire::JpegPicture>(p.out.messages());
  // At 640x360 both modes are below their width limit, so the picture size stays the same; the
  // whole JPEG is owed to the mode change and not to a new size.
  p.cells->session_mode = 1;
  ASSERT_TRUE(p.out.wait_for([&](auto& m) { return count_of<wire::JpegPicture>(m) > whole_before; }));
}

TEST(VideoPipeline, KeyFrameOnRequestWithH264) {
  Pipeline p;
  p.cells->h264_allowed = true;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return all_of<wire::H264Picture>(m).size() >= 4; }));
  auto pictures = all_of<wire::H264Picture>(p.out.messages());
  EXPECT_TRUE(pictures[0].key_frame);
  // Later pictures are not key frames by themselves, which gives the request below something to
  // show.
  EXPECT_FALSE(pictures[3].key_frame);
  EXPECT_EQ(p.shared->host_status.get(), "Video: H.264 libx264 (CPU) 640x360");
  const std::size_t before = pictures.size();
  p.cells->key_frame_request = true;
  ASSERT_TRUE(p.out.wait_for([&](auto& m) {
    auto now = all_of<wire::H264Picture>(m);
    // Starts behind the pictures seen before the request; otherwise the opening key frame would
    // count as the answer.
    for (std::size_t i = before; i < now.size(); ++i)
      if (now[i].key_frame) return true;
    return false;
  }));
}

// The screen offers a GPU frame, but no encoder here takes textures. The picture must then go the
// old way, and since that path starts afresh, its first picture is still a key frame.
TEST(VideoPipeline, DirectGpuPathWithoutTextureEncoderFallsBackOnce) {
  Pipeline p;
  p.screen->offer_gpu_frame = true;
  p.cells->h264_allowed = true;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return all_of<wire::H264Picture>(m).size() >= 5; }));
  EXPECT_TRUE(p.wait_for_log("Direktpfad geht nicht (kein H.264 Encoder mit Grafikkarten-Anbindung) - alter Weg"));
  EXPECT_EQ(p.screen->gpu_frame_calls.load(), 1);  // the first failure switches the path off
  EXPECT_TRUE(all_of<wire::H264Picture>(p.out.messages()).front().key_frame);
}

TEST(VideoPipeline, DirectPathSwitchedOffByEnvironment) {
  Pipeline p;
  p.folders.env.set("TN_NODIREKT", "1");
  p.screen->offer_gpu_frame = true;
  p.cells->h264_allowed = true;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return all_of<wire::H264Picture>(m).size() >= 2; }));
  // The frame is on offer, so zero calls mean that the switch is looked at before the backend is
  // asked.
  EXPECT_EQ(p.screen->gpu_frame_calls.load(), 0);
}

TEST(VideoPipeline, StopFlagEndsBothThreadsWithinTheirWaits) {
  Pipeline p;
  p.screen->then = GrabResult::NoChange;  // nothing to send: the video thread sits in its wait
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::ScreenSize>(m) > 0; }));
  // stop() sets the flag and joins the video thread, so the time measured covers its whole way
  // out.
  const auto start = std::chrono::steady_clock::now();
  p.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(VideoPipeline, NoScreenEndsTheSession) {
  Pipeline p;
  p.screen->open_fails = true;
  p.start();
  // The flag has not been set by the test, so this join returns only if the thread gives up by
  // itself. The thread then sets the flag, as checked below.
  p.video.join();  // ends by itself
  EXPECT_TRUE(p.cells->stop_flag.load());
  EXPECT_EQ(p.shared->host_status.get(), "Kein Bildschirm gefunden");
}

TEST(VideoPipeline, ClosedOutboxEndsTheSession) {
  Pipeline p;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::JpegPicture>(m) > 0; }));
  // Stands for a connection that has gone: the host can queue nothing more and has to end the
  // session without being told to.
  p.out.sender().close_queue();
  p.video.join();
  EXPECT_TRUE(p.cells->stop_flag.load());
}

TEST(VideoPipeline, UnknownMonitorChoiceIsPutBack) {
  Pipeline p;
  // The fake opens whatever index it is asked for, although it lists only two monitors, so the
  // refusal of 3 must be set here.
  p.screen->unopenable_monitor = 3;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::JpegPicture>(m) > 0; }));
  // The failed choice must not stay in the cell; it goes back to 0, the monitor in use.
  p.cells->monitor_choice = 3;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (p.cells->monitor_choice.load() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(p.cells->monitor_choice.load(), 0);
}

TEST(VideoPipeline, SizeChangeIsAnnouncedAndSentWhole) {
  Pipeline p;
  p.screen->content = Content::SmallChange;
  p.start();
  ASSERT_TRUE(p.out.wait_for([](auto& m) { return count_of<wire::TilePicture>(m) > 0; }));
  {
    // The capture thread is running and reads both sides under this mutex, so it cannot see the
    // new width with the old height.
    std::lock_guard guard(p.screen->mutex);
    p.screen->width = 320;
    p.screen->height = 200;
  }
  ASSERT_TRUE(p.out.wait_for([](auto& m) {
    for (const auto& j : all_of<wire::JpegPicture>(m))
      if (j.width == 320 && j.height == 200) return true;
    return false;
  }));
  // One announcement from the start and at least one for the change.
  EXPECT_GE(count_of<wire::ScreenSize>(p.out.messages()), 2u);
  EXPECT_EQ(p.rect->get(), (CaptureRect{0, 0, 320, 200}));
}

}  // namespace
}  // namespace wl::test

namespace wl::test {
namespace {

// Host capture and video threads, host_outbox, then the viewer's decode thread into the picture slot.
TEST(VideoPipeline, H264ReachesTheViewersPictureSlot) {
  // Declared before the pipeline, so they outlive its threads even when an assertion ends the test early.
  auto viewer = std::make_shared<SharedHostState>();
  std::optional<DecoderHandle> decoder;
  // The decode thread has to be there before the hook is set, because the hook uses the handle
  // without checking it.
  ensure_decode_thread(decoder, viewer);
  Pipeline p;
  p.screen->width = 800;
  p.screen->height = 450;
  p.cells->h264_allowed = true;
  // Set before the start, so the opening key frame is not missed; without it the viewer could not
  // decode what follows. It runs on the collector's thread.
  p.out.on_message([&](const WireMessage& m) {
    if (auto* h = m.get_if<wire::H264Picture>()) feed_decoder(*decoder, *viewer, h->width, h->height, h->key_frame, h->access_unit);
  });
  p.start();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (viewer->pictures_decoded.load() < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // By the fifth decoded picture the moving box has left the corner it covers in picture 0. At
  // width 800 it starts at 37 in picture 1, and at 814 % 800 = 14 in picture 22; it is back at 0
  // only in picture 800. That lets the check of the corner pixel below expect the checkerboard.
  ASSERT_GE(viewer->pictures_decoded.load(), 5u);
  const auto picture = viewer->latest_picture.get();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 800u);
  EXPECT_EQ(picture->height, 450u);
  // The fake screen's top-left pixel is BGRA (0, 0, 40): red 40 after the round trip, give or take coding noise.
  EXPECT_NEAR(picture->rgba[0], 40, 12);
  EXPECT_EQ(viewer->viewer_status.get(), "Verbunden - H.264 800x450 (h264)");
}

}  // namespace
}  // namespace wl::test
