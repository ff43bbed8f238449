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
  std::string status;
  std::optional<std::string> chosen_camera;
  std::optional<CameraCapture> camera;
  std::optional<MeetingEncoder> encoder;
  std::uint32_t bitrate = 0;
  bool video_on = false;
  bool avatar_on = false;
  std::optional<Bytes> preview;
  std::uint64_t preview_version = 0;
  bool in_meeting = false;
  MuteSink mute;
  std::chrono::milliseconds camera_start_wait = kCameraStartWait;
};

void start_meeting_camera(OwnVideo& video, bool on);
void start_avatar_source(OwnVideo& video, bool on);

}  // namespace wl
