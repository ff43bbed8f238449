/*
 * Exercises the switch between camera, avatar and no picture in one OwnVideo state, using the
 * emulated camera. Both start functions change the shared source, encoder, status text and flags,
 * and report mute changes through a callback that the fixture records. The order of calls matters:
 * the avatar takes over a running camera's encoder, the camera replaces the avatar, and turning
 * the camera off ends both.
 */
#include "meetcam/own_video.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

class OwnVideoTest : public ::testing::Test {
 protected:
  OwnVideoTest() {
    env_.set("TN_TESTKAMERA", "name=Testkamera");
    video_.published = true;
    // The flag means muted, so {"video", false} announces that a picture is being sent.
    video_.mute = [this](std::string_view kind, bool on) { sent_.emplace_back(std::string(kind), on); };
  }
  test::ScopedEnv env_;
  OwnVideo video_;
  std::vector<std::pair<std::string, bool>> sent_;
};

using Sent = std::vector<std::pair<std::string, bool>>;

TEST_F(OwnVideoTest, CameraOnAndOff) {
  start_meeting_camera(video_, true);
  EXPECT_EQ(video_.video_status, "Kamera: Testkamera");
  ASSERT_TRUE(video_.camera_source && video_.camera_encoder);
  EXPECT_EQ(video_.camera_encoder->width, 640u);
  EXPECT_EQ(video_.camera_bitrate, 700'000u);
  EXPECT_TRUE(video_.camera_on);
  EXPECT_EQ(sent_, (Sent{{"video", false}}));

  const std::string status = video_.video_status;
  start_meeting_camera(video_, true);  // already running: nothing at all
  EXPECT_EQ(video_.video_status, status);
  EXPECT_EQ(sent_.size(), 1u);

  // Switching off releases the source, so its cells are copied first to see the stop request
  // afterwards.
  const CameraCells cells = video_.camera_source->cells();
  video_.preview_rgba = Bytes{1};
  const auto version = video_.preview_generation;
  start_meeting_camera(video_, false);
  EXPECT_FALSE(video_.camera_source || video_.camera_encoder || video_.preview_rgba || video_.camera_on);
  // The preview planted above must vanish and the generation must advance by one, so that a viewer
  // comparing generations notices the removal.
  EXPECT_EQ(video_.preview_generation, version + 1);
  EXPECT_TRUE(cells.stop->load());
  EXPECT_EQ(sent_.back(), (std::pair<std::string, bool>{"video", true}));
}

TEST_F(OwnVideoTest, NoCameraTellsWhyAndTurnsVideoOff) {
  video_.camera_device = "gibt es nicht";
  start_meeting_camera(video_, true);
  EXPECT_EQ(video_.video_status, "Keine Kamera: keine Kamera gefunden");
  EXPECT_FALSE(video_.camera_on || video_.camera_source || video_.camera_encoder);
  EXPECT_EQ(sent_, (Sent{{"video", true}}));
}

TEST_F(OwnVideoTest, AvatarKeepsTheCameraEncoder) {
  start_meeting_camera(video_, true);
  const CameraCells cells = video_.camera_source->cells();
  const H264Encoder* encoder = video_.camera_encoder->encoder.get();
  start_avatar_source(video_, true);
  EXPECT_TRUE(cells.stop->load());
  EXPECT_FALSE(video_.camera_source);
  ASSERT_TRUE(video_.camera_encoder);
  EXPECT_EQ(video_.camera_encoder->encoder.get(), encoder);
  // The reused encoder keeps the camera's 700,000; an avatar started without a camera gets
  // 400,000.
  EXPECT_EQ(video_.camera_bitrate, 700'000u);
  EXPECT_EQ(video_.video_status, "Avatar statt Kamera");
  EXPECT_TRUE(video_.avatar_on && video_.camera_on);

  const std::size_t sent = sent_.size();
  start_avatar_source(video_, true);  // same value twice: nothing
  EXPECT_EQ(sent_.size(), sent);

  start_avatar_source(video_, false);
  // Ending the avatar does not bring the earlier camera back: video is off and muted.
  EXPECT_FALSE(video_.avatar_on || video_.camera_on || video_.camera_encoder);
  EXPECT_EQ(video_.video_status, "");
  EXPECT_EQ(sent_.back(), (std::pair<std::string, bool>{"video", true}));
}

TEST_F(OwnVideoTest, CameraOffEndsTheAvatarSoItCanComeBack) {
  start_avatar_source(video_, true);
  ASSERT_TRUE(video_.avatar_on && video_.camera_encoder);
  EXPECT_EQ(video_.camera_bitrate, 400'000u);
  start_meeting_camera(video_, false);
  EXPECT_FALSE(video_.avatar_on);
  EXPECT_FALSE(video_.camera_encoder);
  // Works only because the avatar flag was cleared above; a start with the value already set does
  // nothing.
  start_avatar_source(video_, true);
  EXPECT_TRUE(video_.avatar_on && video_.camera_on);
  EXPECT_TRUE(video_.camera_encoder);
  EXPECT_EQ(video_.video_status, "Avatar statt Kamera");
}

TEST_F(OwnVideoTest, CameraReplacesTheAvatar) {
  start_avatar_source(video_, true);
  start_meeting_camera(video_, true);
  EXPECT_FALSE(video_.avatar_on);
  EXPECT_TRUE(video_.camera_source && video_.camera_encoder && video_.camera_on);
  EXPECT_EQ(video_.camera_bitrate, 700'000u);
  // Avatar on, avatar ended, camera on: the change passes through a short mute.
  EXPECT_EQ(sent_, (Sent{{"video", false}, {"video", true}, {"video", false}}));
}

TEST_F(OwnVideoTest, OutsideTheMeetingNothingIsSent) {
  // The same switches are made as in a meeting, but the mute callback must stay silent.
  video_.published = false;
  start_meeting_camera(video_, true);
  start_avatar_source(video_, true);
  start_meeting_camera(video_, false);
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(video_.camera_on);
}

}  // namespace
}  // namespace wl
