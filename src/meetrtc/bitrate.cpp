/*
 * Recomputes the camera and screen bitrates from the measured send estimate and replaces a running
 * encoder when its target has moved far enough. adapt_bitrates drives it: it limits the pace, asks
 * bitrate_targets for both values and passes each existing encoder to reopen_if_moved. The bitrate
 * stored beside an encoder is the one it was opened with here, and the next comparison starts from
 * it.
 */
#include "meetrtc/bitrate.h"

#include "meetrtc/controller_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wl {

namespace {

constexpr double kUsableShare = 0.85;
constexpr double kCameraShare = 0.3;
constexpr double kScreenShare = 0.7;
constexpr std::uint32_t kCameraLowest = 150'000;
constexpr std::uint32_t kCameraHighest = 1'200'000;
constexpr std::uint32_t kScreenLowest = 300'000;
constexpr std::uint32_t kScreenHighest = 3'000'000;
constexpr std::uint32_t kOwnVideoWidth = 640;
constexpr std::uint32_t kOwnVideoHeight = 360;

struct EncoderShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
};

EncoderShape own_video_shape(const MeetController& c) {
  // A real camera decides the size itself; otherwise the fixed size is used, which matches the
  // frame drawn by draw_avatar_picture.
  if (c.own_video.camera_source) {
    return {c.own_video.camera_source->width(), c.own_video.camera_source->height(), kCameraRate};
  }
  return {kOwnVideoWidth, kOwnVideoHeight, c.own_video.avatar_on ? kAvatarRate : kCameraRate};
}

// Re-opens `encoder` at `target` when worth it; a failure keeps the running one for the next round.
void reopen_if_moved(MeetController& c, std::optional<MeetingEncoder>& encoder, std::uint32_t& bitrate,
                     std::uint32_t target, EncoderShape shape) {
  if (!worth_reopening(bitrate, target)) return;
  auto opened = c.engine.open_encoder(shape.width, shape.height, shape.fps, target);
  if (!opened) return;
  // Replaces the encoder only once the new one is open. The stored bitrate changes with it, so
  // after a failure the distance remains and a later round tries again.
  encoder.emplace(std::move(*opened));
  bitrate = target;
  ++c.encoder_reopens;
}

}  // namespace

std::uint32_t saturate_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

BitrateTargets bitrate_targets(std::uint64_t estimate, bool own_video_on, bool sharing) {
  // Zero counts as no estimate yet and gives the default bitrates, unclamped.
  if (estimate == 0) return {kMeetingCameraBitrate, kMeetingScreenBitrate};
  const std::uint32_t t = saturate_u32(static_cast<double>(estimate) * kUsableShare);
  BitrateTargets targets{kMeetingCameraBitrate, kMeetingScreenBitrate};
  if (!own_video_on) {
    if (sharing) targets.screen = t;
  } else if (sharing) {
    // With an estimate of 2,000,000, t is 1,700,000, split into about 510,000 for the camera and
    // 1,190,000 for the screen.
    targets.camera = saturate_u32(t * kCameraShare);
    targets.screen = saturate_u32(t * kScreenShare);
  } else {
    targets.camera = t;
  }
  // The lower limits win over the split: at 400,000 while sharing, the shares of 102,000 and
  // 238,000 rise to 150,000 and 300,000, together more than the estimate.
  if (own_video_on) targets.camera = std::clamp(targets.camera, kCameraLowest, kCameraHighest);
  if (own_video_on || sharing) targets.screen = std::clamp(targets.screen, kScreenLowest, kScreenHighest);
  return targets;
}

bool worth_reopening(std::uint32_t running, std::uint32_t target) {
  const double base = running == 0 ? 1.0 : static_cast<double>(running);
  // The distance is relative to the running value: from 1,000,000, a target of 1,300,000 changes
  // nothing, while 1,350,000 or 650,000 does.
  return std::fabs(base - static_cast<double>(target)) / base >= kReopenDistance;
}

void adapt_bitrates(MeetController& c, MeetInstant now) {
  if (now < c.last_adaptation || now - c.last_adaptation < kAdaptationPeriod) return;
  // Set before the work, so a failed opening also waits a full period before the next attempt.
  c.last_adaptation = now;
  const MediaStats stats = read_media_stats(c.media);
  const BitrateTargets targets = bitrate_targets(stats.send_estimate, c.own_video.camera_on, c.sharing);
  if (c.own_video.camera_encoder) {
    reopen_if_moved(c, c.own_video.camera_encoder, c.own_video.camera_bitrate, targets.camera, own_video_shape(c));
  }
  if (c.screen_encoder && c.screen_share) {
    const EncoderShape shape{c.screen_share->output_width(), c.screen_share->output_height(), kShareFrameRate};
    reopen_if_moved(c, c.screen_encoder, c.screen_bitrate, targets.screen, shape);
  }
}

}  // namespace wl
