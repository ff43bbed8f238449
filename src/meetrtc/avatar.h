#pragma once
// The drawn face sent instead of a camera picture: 640 x 360 RGB, bobbing, blinking, its mouth following
// the own microphone. Three small anti-aliased raster operations that touch only their bounding boxes.
#include <cstdint>
#include <span>

#include "base/text.h"
#include "meetrtc/avatar_look.h"

namespace wl {

struct MeetController;

inline constexpr std::uint32_t kAvatarFrameWidth = 640;
inline constexpr std::uint32_t kAvatarFrameHeight = 360;

// A float cut towards zero into 32 bits without undefined behaviour: NaN gives 0, values at or beyond the
// ends give the ends.
std::int32_t saturating_int(float value);

struct RgbCanvas {
  std::span<std::uint8_t> pixels;  // width x height x 3
  std::int32_t width = 0;
  std::int32_t height = 0;
};

void fill_ellipse(RgbCanvas canvas, float cx, float cy, float rx, float ry, AvatarRgb colour);
// Centred at x = 320: the upper half and the centre row.
void fill_upper_half_ellipse(RgbCanvas canvas, float cy, float rx, float ry, AvatarRgb colour);
void fill_rect(RgbCanvas canvas, float x0, float y0, float x1, float y1, AvatarRgb colour);

// What one frame shows besides the look.
struct AvatarPose {
  float head_y = 180;
  float blink = 0;  // 0 open .. 1 closed
  float mouth = 0;  // 0 closed .. 1 open
};

// Draws the whole frame into `rgb` (resized to 640 x 360 x 3).
void draw_avatar_picture(Bytes& rgb, const AvatarLook& look, const AvatarPose& pose);

// Advances the controller's animation by one frame and draws it into `avatar_rgb`.
void draw_avatar_frame(MeetController& c);

}  // namespace wl
