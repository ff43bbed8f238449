/*
 * Drives the sending side of the controller, from bitrate adaptation over camera and shared screen
 * to the avatar. A test puts a frame into a shared slot, advances the manual clock and calls
 * step(), then looks at encoder opens, queued units, previews and deadlines. Adaptation is called
 * directly with the clock's time. The encoders are real ones unless encoder_fails_ is set, and
 * time stands still between two advances.
 */
#include <gtest/gtest.h>

#include "meetcontroller/controller_double.h"
#include "meetrtc/bitrate.h"
#include "meetrtc/receive_path.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;
using OwnMedia = ControllerDouble;

// One brightness byte per pixel plus half as much again for the two colour planes: 640 x 360 needs
// 345,600 bytes. The value 128 throughout is neutral grey.
VideoFrame grey_frame(std::uint32_t width, std::uint32_t height) {
  return VideoFrame{Bytes(std::size_t{width} * height * 3 / 2, 128), width, height};
}

class Adaptation : public ControllerDouble {
 protected:
  void own_video_on() {
    // The result is dereferenced unchecked, so encoder_fails_ must still be false here. The open
    // also lands in opens_, which is why tests clear that list after the setup.
    c.own_video.camera_encoder.emplace(*c.engine.open_encoder(640, 360, 30, 700'000));
    c.own_video.camera_bitrate = 700'000;
    c.own_video.camera_on = true;
  }
  void share() { set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0}); }
  void adapt_after(std::chrono::milliseconds wait) {
    clock_.advance(wait);
    adapt_bitrates(c, clock_.steady_now());
  }
  void estimate(std::uint64_t bits) { c.media.stats->set(MediaStats{.send_estimate = bits}); }
};

TEST_F(Adaptation, TargetsFollowTheEstimateAndReopenOnlyOnBigMoves) {
  struct Case {
    const char* name;
    std::uint64_t estimate;
    bool own_video;
    bool sharing;
    std::uint32_t camera;
    std::uint32_t screen;
    std::uint32_t reopens;
  };
  // The expected targets fit 85 % of the estimate, split 30 to 70 when both streams run: 1,000,000
  // leaves 850,000, so 255,000 and 595,000. At 100,000 the screen is held at its floor of 300,000,
  // and at 10,000,000 the camera stops at 1,200,000. In the last row 85 % is 900,000, too close to
  // 700,000 for a reopen, so the old rate stays.
  const Case cases[] = {
      {"ohne Schaetzung", 0, true, true, 700'000, 1'800'000, 0},
      {"1 Mbit beides", 1'000'000, true, true, 255'000, 595'000, 2},
      {"10 Mbit Kamera", 10'000'000, true, false, 1'200'000, 1'800'000, 1},
      {"100 kbit Schirm", 100'000, false, true, 700'000, 300'000, 1},
      {"900 kbit gegen 700 kbit", 1'058'824, true, false, 700'000, 1'800'000, 0},
  };
  for (const auto& t : cases) {
    // Each case gets its own double, because rates, reopen count and clock would otherwise carry
    // over into the next.
    EngineDouble d;
    if (t.own_video) {
      d.c.own_video.camera_encoder.emplace(*d.c.engine.open_encoder(640, 360, 30, 700'000));
      d.c.own_video.camera_on = true;
    }
    if (t.sharing) set_screen_share(d.c, true, ShareTarget{ShareKind::Monitor, 0});
    // Drops the opens of the setup, so that the size checked below counts reopens alone.
    d.opens_.clear();
    d.c.media.stats->set(MediaStats{.send_estimate = t.estimate});
    d.clock_.advance(3s);
    adapt_bitrates(d.c, d.clock_.steady_now());
    EXPECT_EQ(d.c.own_video.camera_bitrate, t.camera) << t.name;
    EXPECT_EQ(d.c.screen_bitrate, t.screen) << t.name;
    EXPECT_EQ(d.c.encoder_reopens, t.reopens) << t.name;
    EXPECT_EQ(d.opens_.size(), t.reopens) << t.name;
  }
  EXPECT_EQ(bitrate_targets(1'000'000, true, true), (BitrateTargets{255'000, 595'000}));
  EXPECT_EQ(bitrate_targets(10'000'000, true, false), (BitrateTargets{1'200'000, 1'800'000}));
  EXPECT_EQ(bitrate_targets(100'000, false, true), (BitrateTargets{700'000, 300'000}));
  // Even 85 % of this estimate exceeds 32 bits; cutting it down before applying the ceiling of
  // 3,000,000 would give a wrong rate.
  EXPECT_EQ(bitrate_targets(20'000'000'000ull, false, true), (BitrateTargets{700'000, 3'000'000}));
}

TEST_F(Adaptation, ReopensKeepTheStreamsShapeAndRetryAfterAFailure) {
  own_video_on();
  share();
  opens_.clear();
  estimate(1'000'000);
  encoder_fails_ = true;
  adapt_after(3s);
  // Both encoders were tried and failed, so nothing counts as reopened and the old rate stays in
  // force.
  EXPECT_EQ(c.encoder_reopens, 0u);
  EXPECT_EQ(c.own_video.camera_bitrate, 700'000u);
  adapt_after(2s);  // not yet 3 s since the last try
  // Still the two failed tries. A failed try restarts the 3 s wait too, so a broken encoder is not
  // opened again on every step.
  EXPECT_EQ(opens_.size(), 2u);
  encoder_fails_ = false;
  adapt_after(1s);
  EXPECT_EQ(c.encoder_reopens, 2u);
  // Two failed opens and two successful ones, each with the size and frame rate the stream already
  // had; only the bitrate differs.
  EXPECT_EQ(opens_, (std::vector<EncoderOpen>{{640, 360, 30, 255'000},
                                              {kShareWidth, kShareHeight, 20, 595'000},
                                              {640, 360, 30, 255'000},
                                              {kShareWidth, kShareHeight, 20, 595'000}}));
  c.last_adaptation = clock_.steady_now() + 1h;  // a clock that went back
  estimate(100'000);
  // After the wait the last adaptation still lies almost an hour ahead, so the elapsed time is
  // negative and must not count as due.
  adapt_after(3s);
  EXPECT_EQ(c.encoder_reopens, 2u);
}

TEST_F(OwnMedia, CameraFramesArePacedAndWaitForAFrame) {
  c.own_video.camera_source.emplace("Testkamera", CameraCells{});
  c.own_video.camera_encoder.emplace(*c.engine.open_encoder(640, 360, 30, 700'000));
  const auto start = clock_.steady_now();
  // Moves the clock past the start, so that a deadline left alone can be told from one recomputed
  // from the current time.
  clock_.advance(10ms);
  c.step();
  EXPECT_EQ(c.next_own_frame, start);  // no frame yet: the deadline stays
  put_shared_slot(c.own_video.camera_source->cells().frames, grey_frame(640, 360));
  set_shared_text(c.own_video.camera_source->cells().status, "Kamera antwortet nicht");
  c.step();
  // Counted from the moment of sending, not from the missed deadline, so a late frame does not
  // cause a burst afterwards.
  EXPECT_EQ(c.next_own_frame, clock_.steady_now() + 33ms);
  EXPECT_EQ(c.own_frames_sent, 1u);
  EXPECT_EQ(c.media.camera_units->waiting(), 1u);
  EXPECT_EQ(c.own_video.preview_width, 640u);
  EXPECT_EQ(c.own_video.preview_rgba->size(), 640u * 360 * 4);
  EXPECT_EQ(c.own_video.preview_generation, 1u);
  EXPECT_EQ(c.own_video.video_status, "Kamera antwortet nicht");
}

TEST_F(OwnMedia, AReceiversKeyFrameRequestMakesTheNextFrameAKeyFrame) {
  c.media.key_frames = std::make_shared<KeyFrameWishes>();
  c.own_video.camera_source.emplace("Testkamera", CameraCells{});
  c.own_video.camera_encoder.emplace(*c.engine.open_encoder(640, 360, 30, 700'000));
  std::vector<bool> keys;
  for (const bool wish : {false, false, true, false}) {
    c.media.key_frames->camera = wish;
    // 40 ms is longer than the 33 ms between camera frames, so every round sends exactly one
    // frame.
    clock_.advance(40ms);
    put_shared_slot(c.own_video.camera_source->cells().frames, grey_frame(640, 360));
    c.step();
    while (auto unit = c.media.camera_units->try_receive()) keys.push_back(is_key_frame(*unit));
  }
  // The first unit is a key frame without any wish, since a decoder cannot start without one. The
  // third answers the wish, and the fourth, with the wish back at false, is an ordinary frame
  // again.
  EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(c.media.key_frames->camera.load());
}

TEST_F(OwnMedia, AFrameOfAnotherSizeReopensTheEncoderFirst) {
  c.own_video.camera_source.emplace("Testkamera", CameraCells{});
  c.own_video.camera_encoder.emplace(*c.engine.open_encoder(320, 180, 30, 700'000));
  opens_.clear();
  put_shared_slot(c.own_video.camera_source->cells().frames, grey_frame(640, 360));
  c.step();
  // The reopen takes the frame's size and keeps the bitrate, and the same frame is then sent
  // rather than dropped.
  EXPECT_EQ(opens_, (std::vector<EncoderOpen>{{640, 360, 30, 700'000}}));
  EXPECT_EQ(c.own_video.camera_encoder->width, 640u);
  EXPECT_EQ(c.own_frames_sent, 1u);

  set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
  encoder_fails_ = true;
  put_shared_slot(share_cells_.frames, grey_frame(800, 450));
  c.step();
  // The screen encoder was opened for 320 x 180 and cannot be replaced, so the 800 x 450 frame
  // goes nowhere and only the status tells of it.
  EXPECT_EQ(c.share_status, "Kodierer: kein Kodierer da");
  EXPECT_EQ(c.screen_frames_sent, 0u);
  EXPECT_EQ(c.media.screen_units->waiting(), 0u);
}

TEST_F(OwnMedia, ScreenKeyFramesAtTheStartAndEveryFourSeconds) {
  set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
  const auto start = clock_.steady_now();
  const auto frame_at = [&](std::chrono::milliseconds wait) {
    clock_.advance(wait);
    put_shared_slot(share_cells_.frames, grey_frame(kShareWidth, kShareHeight));
    c.step();
  };
  frame_at(0ms);
  EXPECT_EQ(c.last_screen_key, start);
  // Exactly on the 50 ms deadline, which counts as due: the frame is sent, but as no new key
  // frame.
  frame_at(50ms);
  EXPECT_EQ(c.last_screen_key, start);
  EXPECT_EQ(c.share_generation, 1u);  // the self view every second frame
  // 50 ms and 3950 ms make exactly 4 s since the first key frame, the point at which the next one
  // is due.
  frame_at(3950ms);
  EXPECT_EQ(c.last_screen_key, start + 4s);
  EXPECT_EQ(c.screen_frames_sent, 3u);
  EXPECT_EQ(c.share_preview_width, kShareWidth);
  clock_.advance(10ms);  // before the 50 ms deadline: the waiting frame stays
  put_shared_slot(share_cells_.frames, grey_frame(kShareWidth, kShareHeight));
  c.step();
  EXPECT_EQ(c.screen_frames_sent, 3u);
}

TEST_F(OwnMedia, RedFrameFollowsTheSharedArea) {
  set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
  ASSERT_EQ(frames_opened_.size(), 1u);
  share_rect_ = ShareRect{10, 20, 300, 200};
  c.step();
  // The area is asked for again on each step, so the frame moves without the share being
  // restarted.
  EXPECT_EQ(frames_opened_[0]->rect.get(), share_rect_);
  c.share_border = false;
  c.step();
  EXPECT_FALSE(c.share_frame);
  EXPECT_FALSE(frames_opened_[0]->rect.get().has_value());
}

TEST_F(OwnMedia, AvatarIsDrawnOnlyWithAnEncoder) {
  c.own_video.avatar_on = true;
  c.own_video.camera_on = true;
  c.step();
  EXPECT_EQ(c.avatar_frame, 0u);
  EXPECT_EQ(c.own_frames_sent, 0u);
  c.own_video.camera_encoder.emplace(*c.engine.open_encoder(640, 360, 20, 400'000));
  // The clock has not moved since the first step. The avatar is drawn now only because the step
  // without an encoder left the deadline alone.
  c.step();
  EXPECT_EQ(c.avatar_frame, 1u);
  EXPECT_EQ(c.own_frames_sent, 1u);
  EXPECT_EQ(c.next_own_frame, clock_.steady_now() + 50ms);
  ASSERT_TRUE(c.own_video.preview_rgba);
  EXPECT_EQ(c.own_video.preview_rgba->size(), 640u * 360 * 4);
  // Byte 3 is the alpha of the first pixel and must be opaque; byte 0 is its red, taken over from
  // the drawn picture.
  EXPECT_EQ((*c.own_video.preview_rgba)[3], 255);
  EXPECT_EQ((*c.own_video.preview_rgba)[0], c.avatar_rgb[0]);
}

}  // namespace
}  // namespace wl::test

namespace wl::test {
namespace {

TEST(RedFrame, ReleasingTheControllerClosesIt) {
  // Held outside the inner block, so the cell can still be read once the double and its controller
  // are gone. The fixture's controller would live until after the test body, hence the plain TEST.
  ShareBorder frame;
  {
    EngineDouble d;
    set_screen_share(d.c, true, ShareTarget{ShareKind::Monitor, 0});
    ASSERT_EQ(d.frames_opened_.size(), 1u);
    frame = d.frames_opened_[0];
    ASSERT_TRUE(frame->rect.get().has_value());
  }
  EXPECT_FALSE(frame->rect.get().has_value());
}

}  // namespace
}  // namespace wl::test
