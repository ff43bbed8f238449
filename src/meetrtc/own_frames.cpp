/*
 * Turns the newest camera, avatar or screen picture into encoded units on the media session's
 * queues and refreshes the previews and the red frame. A sender checks its deadline, takes or
 * draws a frame, encodes it and updates the preview, all on the one `MeetController`. With no
 * deadline due, no frame or no encoder it just returns. A key-frame wish only marks the encoder,
 * so it takes effect with the next frame encoded afterwards.
 */
#include "meetrtc/own_frames.h"

#include "h264/nv12.h"
#include "meetcam/camera_pack.h"
#include "meetrtc/avatar.h"
#include "meetrtc/controller_ops.h"

namespace wl {

namespace {

constexpr std::uint32_t kAvatarWidth = 640;
constexpr std::uint32_t kAvatarHeight = 360;

// An encoder reads only the bytes of its own size, so a frame of another size would come out as garbage:
// it is re-opened at the frame's size first. False when that fails (the frame is dropped).
bool fit_encoder(MeetController& c, std::optional<MeetingEncoder>& encoder, std::uint32_t width,
                 std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate, std::string& status) {
  // The caller must have checked that `encoder` holds one. Opening comes before replacing, so
  // after a failure the old encoder stays and the next frame of the new size tries again.
  if (encoder->width == width && encoder->height == height) return true;
  auto opened = c.engine.open_encoder(width, height, fps, bitrate);
  if (!opened) {
    status = "Kodierer: " + opened.error_text();
    return false;
  }
  encoder.emplace(std::move(*opened));
  return true;
}

// Encodes one frame onto `units`; true when it was encoded.
bool encode_onto(MeetingEncoder& encoder, std::span<const std::uint8_t> nv12, const UnitQueue& units,
                 std::string& status) {
  auto unit = encode_meeting_frame(encoder, nv12);
  if (!unit) {
    status = "Kodierer: " + unit.error_text();
    return false;
  }
  // An empty unit still counts as encoded, and a missing queue or a refused send loses the unit
  // silently, so the sent counters count encoded frames, not delivered ones.
  if (!unit->empty() && units) (void)units->send(std::move(*unit));
  return true;
}

// The self view of an NV12 frame; a frame that does not convert leaves the previous picture.
void show_frame(const VideoFrame& frame, std::optional<Bytes>& rgba, std::uint32_t& width, std::uint32_t& height,
                std::uint64_t& generation) {
  Bytes converted;
  if (!nv12_to_rgba(frame.bytes, frame.width, frame.height, frame.width, frame.height, converted)) return;
  rgba = std::move(converted);
  width = frame.width;
  height = frame.height;
  ++generation;
}

// 640x360 pixels make 691200 bytes in and 921600 out; one or two bytes left over at the end are
// dropped.
Bytes rgb_with_alpha(const Bytes& rgb) {
  Bytes rgba;
  rgba.reserve(rgb.size() / 3 * 4);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  }
  return rgba;
}

void send_avatar_frame(MeetController& c, MeetInstant now) {
  OwnVideo& own = c.own_video;
  if (!own.camera_encoder) return;
  // Set before drawing, so a frame that fails to pack is not retried until 50 ms later. Counting
  // from now, not from the old deadline, keeps a late step from causing a burst.
  c.next_own_frame = now + kAvatarPeriod;
  draw_avatar_frame(c);
  if (!pack_camera_frame(c.avatar_rgb, kAvatarWidth, kAvatarHeight, kAvatarWidth, kAvatarHeight, c.avatar_nv12)) {
    return;
  }
  if (encode_onto(*own.camera_encoder, c.avatar_nv12, c.media.camera_units, own.video_status)) ++c.own_frames_sent;
  own.preview_rgba = rgb_with_alpha(c.avatar_rgb);
  own.preview_width = kAvatarWidth;
  own.preview_height = kAvatarHeight;
  ++own.preview_generation;
}

void send_camera_frame(MeetController& c, MeetInstant now) {
  OwnVideo& own = c.own_video;
  if (!own.camera_source || !own.camera_encoder) return;
  auto frame = take_shared_slot(own.camera_source->cells().frames);
  if (!frame) return;
  // The deadline moves only once a frame was taken; with an empty slot the next step looks again.
  c.next_own_frame = now + kCameraPeriod;
  if (fit_encoder(c, own.camera_encoder, frame->width, frame->height, kCameraRate, own.camera_bitrate,
                  own.video_status) &&
      encode_onto(*own.camera_encoder, frame->bytes, c.media.camera_units, own.video_status)) {
    ++c.own_frames_sent;
  }
  show_frame(*frame, own.preview_rgba, own.preview_width, own.preview_height, own.preview_generation);
  std::string text = copy_shared_bytes(own.camera_source->cells().status);
  if (!text.empty()) own.video_status = std::move(text);
}

void force_key_frame_of(std::optional<MeetingEncoder>& encoder) {
  if (encoder && encoder->encoder) encoder->encoder->force_key_frame();
}

}  // namespace

void answer_key_frame_wishes(MeetController& c) {
  if (!c.media.key_frames) return;
  // `exchange` reads and clears in one go, so several wishes between two steps make one key frame.
  if (c.media.key_frames->camera.exchange(false)) force_key_frame_of(c.own_video.camera_encoder);
  if (c.media.key_frames->screen.exchange(false)) force_key_frame_of(c.screen_encoder);
}

void send_own_video_frame(MeetController& c, MeetInstant now) {
  if (now < c.next_own_frame) return;
  if (c.own_video.avatar_on) {
    send_avatar_frame(c, now);
  } else {
    send_camera_frame(c, now);
  }
}

void keep_share_frame_in_line(MeetController& c) {
  if (!c.sharing || !c.screen_share) return;
  const auto rect = c.engine.share_rect(c.screen_share->target());
  if (!c.share_border || !rect) {
    release_share_frame(c);
    return;
  }
  if (!c.share_frame) {
    // The record is kept even when it holds no window; otherwise every step would try to open one
    // again.
    c.share_frame = ShareFrameWindow{c.engine.open_frame(*rect), *rect};
  } else if (c.share_frame->rect != *rect) {
    if (c.share_frame->window) move_share_frame(c.share_frame->window, *rect);
    c.share_frame->rect = *rect;
  }
}

void send_screen_frame(MeetController& c, MeetInstant now) {
  if (now < c.next_screen_frame || !c.screen_share || !c.screen_encoder) return;
  auto frame = take_shared_slot(c.screen_share->cells().frames);
  if (!frame) return;
  c.next_screen_frame = now + kScreenPeriod;
  if (!fit_encoder(c, c.screen_encoder, frame->width, frame->height, kShareFrameRate, c.screen_bitrate,
                   c.share_status)) {
    return;
  }
  // Forced before the encode, so this very frame becomes the key frame; at one frame per 50 ms
  // that is about every 80th.
  if (now >= c.last_screen_key && now - c.last_screen_key >= kScreenKeyPeriod) {
    c.last_screen_key = now;
    if (c.screen_encoder->encoder) c.screen_encoder->encoder->force_key_frame();
  }
  if (!encode_onto(*c.screen_encoder, frame->bytes, c.media.screen_units, c.share_status)) return;
  ++c.screen_frames_sent;
  // Only every second encoded frame is converted for the preview, about one per 100 ms, which
  // halves that cost.
  if (c.screen_frames_sent % 2 != 0) return;
  show_frame(*frame, c.share_preview_rgba, c.share_preview_width, c.share_preview_height, c.share_generation);
}

}  // namespace wl
