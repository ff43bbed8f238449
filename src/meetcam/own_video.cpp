#include "meetcam/own_video.h"

namespace wl {

namespace {

void tell_room(OwnVideo& video, bool video_off) {
  if (video.in_meeting && video.mute) video.mute("video", video_off);
}

std::string encoder_failure(const Error& cause) { return "Kein Kodierer: H.264-Kodierer: " + cause.text; }

void drop_preview(OwnVideo& video) {
  video.preview.reset();
  ++video.preview_version;
}

void camera_on(OwnVideo& video) {
  if (video.avatar_on) start_avatar_source(video, false);
  if (video.camera) return;
  auto camera = spawn_camera_thread(video.chosen_camera, video.camera_start_wait);
  if (!camera) {
    video.status = "Keine Kamera: " + camera.error_text();
    video.video_on = false;
    tell_room(video, true);
    return;
  }
  auto encoder = open_meeting_encoder(camera->width(), camera->height(), kCameraRate, kCameraBitrate);
  if (!encoder) {
    video.status = encoder_failure(encoder.error());
    video.video_on = false;
    tell_room(video, true);
    return;  // the new camera is released here, which stops it
  }
  video.status = "Kamera: " + camera->name();
  video.camera = std::move(*camera);
  video.encoder = std::move(*encoder);
  video.bitrate = kCameraBitrate;
  video.video_on = true;
  tell_room(video, false);
}

void camera_off(OwnVideo& video) {
  video.camera.reset();
  video.encoder.reset();
  drop_preview(video);
  video.video_on = false;
  // Camera-off ends the own video whatever its source: an avatar flag left on here had no encoder
  // behind it and kept the avatar from ever coming back.
  video.avatar_on = false;
  tell_room(video, true);
}

}  // namespace

void start_meeting_camera(OwnVideo& video, bool on) {
  if (on) {
    camera_on(video);
  } else {
    camera_off(video);
  }
}

void start_avatar_source(OwnVideo& video, bool on) {
  if (on == video.avatar_on) return;
  if (!on) {
    video.avatar_on = false;
    video.encoder.reset();
    drop_preview(video);
    video.video_on = false;
    video.status.clear();
    tell_room(video, true);
    return;
  }
  video.camera.reset();
  if (!video.encoder) {
    auto encoder = open_meeting_encoder(kCameraWidth, kCameraHeight, kAvatarRate, kAvatarBitrate);
    if (!encoder) {
      video.status = encoder_failure(encoder.error());
      return;
    }
    video.encoder = std::move(*encoder);
    video.bitrate = kAvatarBitrate;
  }
  video.video_on = true;
  video.avatar_on = true;
  video.status = "Avatar statt Kamera";
  tell_room(video, false);
}

}  // namespace wl
