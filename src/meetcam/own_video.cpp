/*
 * Switches the meeting's own video between camera, drawn avatar and nothing. Both switches change
 * the same record: they release the other source, open an encoder where one is needed, set the
 * flags and status text, and then tell the room. Camera and avatar exclude each other, and a
 * running camera is stored together with its encoder.
 */
#include "meetcam/own_video.h"

namespace wl {

namespace {

// Silent until the media is published, and when no sink is set.
void tell_room(OwnVideo& video, bool video_off) {
  if (video.published && video.mute) video.mute("video", video_off);
}

std::string encoder_failure(const Error& cause) { return "Kein Kodierer: H.264-Kodierer: " + cause.text; }

// The generation also moves when the preview goes away, so a comparison of numbers shows the
// removal.
void drop_preview(OwnVideo& video) {
  video.preview_rgba.reset();
  ++video.preview_generation;
}

void camera_on(OwnVideo& video) {
  // The avatar goes first, which frees its encoder; the camera then opens one with its own rate
  // and bitrate. If the camera fails, the avatar stays off.
  if (video.avatar_on) start_avatar_source(video, false);
  if (video.camera_source) return;
  auto camera = spawn_camera_thread(video.camera_device, video.camera_start_wait);
  if (!camera) {
    video.video_status = "Keine Kamera: " + camera.error_text();
    video.camera_on = false;
    tell_room(video, true);
    return;
  }
  auto encoder = open_meeting_encoder(camera->width(), camera->height(), kCameraRate, kCameraBitrate);
  if (!encoder) {
    video.video_status = encoder_failure(encoder.error());
    video.camera_on = false;
    tell_room(video, true);
    return;  // the new camera is released here, which stops it
  }
  video.video_status = "Kamera: " + camera->name();
  // Stored only once both have opened, so a failure leaves no camera without an encoder.
  video.camera_source = std::move(*camera);
  video.camera_encoder = std::move(*encoder);
  video.camera_bitrate = kCameraBitrate;
  video.camera_on = true;
  tell_room(video, false);
}

void camera_off(OwnVideo& video) {
  video.camera_source.reset();
  video.camera_encoder.reset();
  drop_preview(video);
  video.camera_on = false;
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
    video.camera_encoder.reset();
    drop_preview(video);
    video.camera_on = false;
    video.video_status.clear();
    tell_room(video, true);
    return;
  }
  // Releasing the handle asks the camera thread to stop, without waiting for it.
  video.camera_source.reset();
  // A camera's encoder is taken over as it is, since both sources use 640 x 360; it then keeps the
  // bitrate of 700,000. Only without one is an encoder opened at the avatar's 20 fps and 400,000.
  if (!video.camera_encoder) {
    auto encoder = open_meeting_encoder(kCameraWidth, kCameraHeight, kAvatarRate, kAvatarBitrate);
    if (!encoder) {
      video.video_status = encoder_failure(encoder.error());
      return;
    }
    video.camera_encoder = std::move(*encoder);
    video.camera_bitrate = kAvatarBitrate;
  }
  video.camera_on = true;
  video.avatar_on = true;
  video.video_status = "Avatar statt Kamera";
  tell_room(video, false);
}

}  // namespace wl
