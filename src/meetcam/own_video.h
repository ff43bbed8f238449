#pragma once
// The meeting's own video: camera or drawn avatar, one H.264 encoder, and what the room is told. The two
// switches act on this one record, which the meeting controller holds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "meetcam/camera_thread.h"
#include "meetvideo/meeting_encoder.h"

namespace wl {

inline constexpr std::uint32_t kCameraBitrate = 700'000;
inline constexpr std::uint32_t kAvatarBitrate = 400'000;
inline constexpr std::uint32_t kAvatarRate = 20;

// Sends the Mute command of one kind ("video"); on = true means that media is off.
using MuteSink = std::function<void(std::string_view kind, bool on)>;

struct OwnVideo {
  std::string video_status;
  std::optional<std::string> camera_device;
  std::optional<CameraCapture> camera_source;
  std::optional<MeetingEncoder> camera_encoder;
  std::uint32_t camera_bitrate = kCameraBitrate;
  bool camera_on = false;
  bool avatar_on = false;
  std::uint32_t preview_width = 0;
  std::uint32_t preview_height = 0;
  std::optional<Bytes> preview_rgba;
  std::uint64_t preview_generation = 0;
  bool published = false;  // the media ids went out: from now on the room hears of every switch
  MuteSink mute;
  std::chrono::milliseconds camera_start_wait = kCameraStartWait;
};

void start_meeting_camera(OwnVideo& video, bool on);
void start_avatar_source(OwnVideo& video, bool on);

}  // namespace wl
