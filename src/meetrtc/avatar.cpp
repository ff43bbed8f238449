/*
 * Paints a face into an RGB buffer, back to front, with each shape overwriting what lies below it.
 * draw_avatar_frame advances the mouth, blink and head values kept around the controller's frame
 * counter, then hands them to draw_avatar_picture as a pose. That function sizes the buffer and
 * calls the helpers for hair, eyes and mouth. The fill functions check the canvas with fits and
 * cut their ranges with clipped before touching pixels, so shapes may extend past the picture.
 */
#include "meetrtc/avatar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "meetrtc/meeting_session.h"

namespace wl {

namespace {

// Floats just below 2^31 are 128 apart, so the next one up is 2^31 itself, which no longer fits
// into 32 signed bits.
constexpr float kLargestExactBelowIntMax = 2'147'483'520.0f;
constexpr float kCentreX = 320;
constexpr float kEdgeSoftness = 1.6f;
constexpr std::uint64_t kBlinkHash = 2'654'435'761ull;
constexpr AvatarRgb kEyeWhite{242, 242, 245};
constexpr AvatarRgb kPupil{17, 17, 20};
constexpr AvatarRgb kHighlight{255, 255, 255};
constexpr AvatarRgb kGlasses{32, 34, 40};
constexpr AvatarRgb kMouth{110, 44, 51};
constexpr AvatarRgb kTeeth{238, 238, 238};
constexpr std::array<float, 2> kEyeX{289.4f, 350.6f};

// Clamps before the cast, since converting an out-of-range float to an integer is undefined;
// fractions are cut off, so 21.9 gives 21.
std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f)); }

AvatarRgb scaled(AvatarRgb colour, float factor) {
  return {channel(colour.r * factor), channel(colour.g * factor), channel(colour.b * factor)};
}

// An inclusive range of pixel indices, cut to 0..limit-1 (empty when first > last).
struct Span {
  std::int64_t first = 0;
  std::int64_t last = -1;
};

// Rounds outwards so that partly touched pixels are included: -3.2 to 5.1 gives 0..6. A shape
// fully outside gives first > last, and the loops do nothing.
Span clipped(float low, float high, std::int32_t limit) {
  const std::int64_t first = std::max<std::int64_t>(saturating_int(std::floor(low)), 0);
  const std::int64_t last = std::min<std::int64_t>(saturating_int(std::ceil(high)), std::int64_t{limit} - 1);
  return {first, last};
}

// Needs a column and row inside the canvas and a canvas that passed fits; there is no check here.
std::uint8_t* pixel(RgbCanvas canvas, std::int64_t column, std::int64_t row) {
  return canvas.pixels.data() + (row * canvas.width + column) * 3;
}

void blend(std::uint8_t* p, AvatarRgb colour, float coverage) {
  const std::array<std::uint8_t, 3> target{colour.r, colour.g, colour.b};
  for (int i = 0; i < 3; ++i) p[i] = channel(p[i] + (static_cast<float>(target[i]) - p[i]) * coverage);
}

// Each factor is widened before multiplying, as the product could overflow 32 bits. The sign test
// comes first because a negative size would turn into a huge unsigned one.
bool fits(RgbCanvas canvas) {
  return canvas.width > 0 && canvas.height > 0 &&
         canvas.pixels.size() >= static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height) * 3;
}

// The shared coverage rule of both ellipse fills.
void cover_ellipse(RgbCanvas canvas, float cx, float cy, float rx, float ry, float divide_x, float divide_y,
                   Span rows, Span columns, AvatarRgb colour) {
  // Scales the soft edge by the shorter radius, so its width across that radius stays about 0.8
  // pixels whatever the size.
  const float m = std::max(std::min(rx, ry), 1.0f);
  for (std::int64_t i = rows.first; i <= rows.last; ++i) {
    const float dy = (static_cast<float>(i) + 0.5f - cy) / divide_y;
    for (std::int64_t j = columns.first; j <= columns.last; ++j) {
      const float dx = (static_cast<float>(j) + 0.5f - cx) / divide_x;
      // Coverage is 0.5 on the outline, where the squared distance is 1. With both radii 18 it
      // reaches 1 at about 0.4 pixels inside and 0 at about 0.4 outside.
      const float a = std::clamp(0.5f + (1.0f - (dx * dx + dy * dy)) * m / kEdgeSoftness, 0.0f, 1.0f);
      if (a > 0) blend(pixel(canvas, j, i), colour, a);
    }
  }
}

struct Eye {
  float x = 0;
  float y = 0;
};

void draw_eye(RgbCanvas canvas, Eye eye, AvatarRgb iris) {
  fill_ellipse(canvas, eye.x, eye.y, 17.28f, 11.52f, kEyeWhite);
  fill_ellipse(canvas, eye.x, eye.y, 8.9856f, 8.2944f, iris);
  fill_ellipse(canvas, eye.x, eye.y, 4.1472f, 3.9168f, kPupil);
}

// Runs after the face, so the hair covers the upper skin, and before the eyes, so they stay
// visible. The dome ends above the head's centre line; style 1 adds a panel on each side down to y
// + 108.
void draw_hair(RgbCanvas canvas, std::uint8_t style, float y, AvatarRgb hair) {
  switch (style) {
    case 1:
      fill_rect(canvas, 235.4f, y - 19.08f, 264.2f, y + 108, hair);
      fill_rect(canvas, 375.8f, y - 19.08f, 404.6f, y + 108, hair);
      fill_upper_half_ellipse(canvas, y - 11.448f, 82.044f, 90.63f, hair);
      break;
    case 2:
      break;
    case 3:
      fill_upper_half_ellipse(canvas, y - 9.54f, 80.496f, 87.768f, hair);
      fill_rect(canvas, 246.47f, y - 40.068f, 393.53f, y - 20.988f, hair);
      break;
    default:
      fill_upper_half_ellipse(canvas, y - 15.264f, 78.948f, 82.044f, hair);
      break;
  }
}

void draw_eyes(RgbCanvas canvas, const AvatarLook& look, float ey, float blink) {
  const AvatarRgb skin = avatar_colour(kAvatarSkins, look.skin);
  const AvatarRgb hair = avatar_colour(kAvatarHairs, look.hair);
  const AvatarRgb iris = avatar_colour(kAvatarEyes, look.eyes);
  for (const float x : kEyeX) {
    draw_eye(canvas, {x, ey}, iris);
    fill_ellipse(canvas, x - 3.1104f, ey - 3.2256f, 2.0736f, 1.8432f, kHighlight);
    // The lid is a skin-coloured rectangle growing down from the top of the eye. 23.04 is the full
    // eye height, so 0.5 reaches the middle and 1 the lower edge; the extra 1 on each side covers
    // the soft edge.
    if (blink > 0.01f) fill_rect(canvas, x - 18.28f, ey - 11.52f - 1, x + 18.28f, ey - 11.52f + blink * 23.04f, skin);
    fill_rect(canvas, x - 17.28f, ey - 27.648f, x + 17.28f, ey - 23.04f, scaled(hair, 0.85f));
  }
  if (look.glasses == 0) return;
  for (const float x : kEyeX) {
    fill_ellipse(canvas, x, ey, 25.92f, 19.584f, kGlasses);
    // Leaves a ring about 3 pixels wide from the dark ellipse. It also paints over the eye from
    // the first loop, which is why the eye is drawn again.
    fill_ellipse(canvas, x, ey, 22.8096f, 17.0496f, skin);
    draw_eye(canvas, {x, ey}, iris);
  }
  fill_rect(canvas, 307, ey - 1.44f, 333, ey + 1.44f, kGlasses);
}

void draw_mouth(RgbCanvas canvas, float y, float m) {
  // Opening is mostly vertical: from m = 0 to 1 the half-width grows from 18.72 to 25.92, the
  // half-height from 2.88 to 21.6.
  const float mrx = (0.052f + 0.02f * m) * 360;
  const float mry = (0.008f + 0.052f * m) * 360;
  fill_ellipse(canvas, kCentreX, y + 45, mrx, mry, kMouth);
  if (m > 0.25f) fill_ellipse(canvas, kCentreX, y + 45 - 0.55f * mry, 0.82f * mrx, 0.3f * mry, kTeeth);
}

}  // namespace

std::int32_t saturating_int(float value) {
  // Must come first: NaN fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  if (value >= kLargestExactBelowIntMax) return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

void fill_ellipse(RgbCanvas canvas, float cx, float cy, float rx, float ry, AvatarRgb colour) {
  // Written as a negation so that NaN radii are rejected along with zero and negative ones.
  if (!(rx > 0) || !(ry > 0) || !fits(canvas)) return;
  const Span rows = clipped(cy - ry - 1, cy + ry + 1, canvas.height);
  const Span columns = clipped(cx - rx - 1, cx + rx + 1, canvas.width);
  cover_ellipse(canvas, cx, cy, rx, ry, rx, ry, rows, columns, colour);
}

void fill_upper_half_ellipse(RgbCanvas canvas, float cy, float rx, float ry, AvatarRgb colour) {
  if (!fits(canvas)) return;
  // Ending the rows at cy is what leaves out the lower half; the coverage rule itself is that of a
  // full ellipse.
  const Span rows = clipped(cy - ry - 1, cy, canvas.height);
  const Span columns = clipped(kCentreX - rx - 1, kCentreX + rx + 1, canvas.width);
  // The divisors are kept above zero because, unlike fill_ellipse, this function doesn't reject
  // empty radii.
  cover_ellipse(canvas, kCentreX, cy, rx, ry, std::max(rx, 0.001f), std::max(ry, 0.001f), rows, columns, colour);
}

void fill_rect(RgbCanvas canvas, float x0, float y0, float x1, float y1, AvatarRgb colour) {
  if (!fits(canvas)) return;
  // Both ends are inclusive and there is no soft edge, so equal whole-number y values fill exactly
  // one row.
  const Span rows = clipped(y0, y1, canvas.height);
  const Span columns = clipped(x0, x1, canvas.width);
  for (std::int64_t i = rows.first; i <= rows.last; ++i) {
    for (std::int64_t j = columns.first; j <= columns.last; ++j) {
      std::uint8_t* p = pixel(canvas, j, i);
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

void draw_avatar_picture(Bytes& rgb, const AvatarLook& look, const AvatarPose& pose) {
  constexpr auto width = static_cast<std::int32_t>(kAvatarFrameWidth);
  constexpr auto height = static_cast<std::int32_t>(kAvatarFrameHeight);
  // The resize must come before the canvas is built, because the canvas only points into this
  // buffer and growing it could move the memory.
  rgb.assign(std::size_t{kAvatarFrameWidth} * kAvatarFrameHeight * 3, 0);
  const RgbCanvas canvas{rgb, width, height};
  const AvatarRgb background = avatar_colour(kAvatarBackgrounds, look.background);
  const AvatarRgb skin = avatar_colour(kAvatarSkins, look.skin);
  const AvatarRgb hair = avatar_colour(kAvatarHairs, look.hair);
  for (std::int32_t y = 0; y < height; ++y) {
    // Brightens the background towards the bottom, by almost a quarter on the last row.
    const AvatarRgb row = scaled(background, 1.0f + 0.25f * static_cast<float>(y) / 360.0f);
    fill_rect(canvas, 0, static_cast<float>(y), width - 1, static_cast<float>(y), row);
  }
  const float y = pose.head_y;
  fill_ellipse(canvas, kCentreX, y + 216, 151.2f, 93.6f, scaled(hair, 0.55f));
  fill_rect(canvas, 293, y + 72, 347, y + 151.2f, scaled(skin, 0.88f));
  fill_ellipse(canvas, 242.6f, y, 12.6f, 18, scaled(skin, 0.94f));
  fill_ellipse(canvas, 397.4f, y, 12.6f, 18, scaled(skin, 0.94f));
  fill_ellipse(canvas, kCentreX, y, 77.4f, 95.4f, skin);
  draw_hair(canvas, look.hairstyle, y, hair);
  draw_eyes(canvas, look, y - 16.2f, pose.blink);
  fill_rect(canvas, 316.4f, y + 1.8f, 323.6f, y + 19.8f, scaled(skin, 0.9f));
  if (look.beard != 0) {
    fill_ellipse(canvas, kCentreX, y + 48.6f, 61.92f, 40.068f, scaled(hair, 0.9f));
    // Cuts the upper part of the beard back to skin, leaving an arc around the chin. The mouth is
    // drawn afterwards, or both ellipses would hide it.
    fill_ellipse(canvas, kCentreX, y + 30.6f, 40.248f, 19.08f, skin);
  }
  draw_mouth(canvas, y, pose.mouth);
}

void draw_avatar_frame(MeetController& c) {
  const std::uint64_t n = ++c.avatar_frame;
  // A level that is not a number would leave the mouth stuck at NaN for the rest of the meeting.
  const float level = std::isfinite(c.mic_level) ? c.mic_level : 0.0f;
  if (!std::isfinite(c.mouth)) c.mouth = 0;
  // Levels up to 0.03 keep the mouth closed; 0.28 and above open it fully.
  const float target = std::clamp((level - 0.03f) * 4, 0.0f, 1.0f);
  // Opens faster than it closes: towards 1 the mouth goes 0, 0.55, 0.80, and back towards 0 it
  // goes 1, 0.75, 0.56.
  c.mouth += (target - c.mouth) * (target > c.mouth ? 0.55f : 0.25f);
  AvatarPose pose;
  pose.mouth = std::clamp(c.mouth, 0.0f, 1.0f);
  // The three frames from next_blink on give blink values of 0, 1 and 0.
  if (n >= c.next_blink && n < c.next_blink + 3) {
    const double offset = static_cast<double>(n - c.next_blink) - 1.0;
    pose.blink = static_cast<float>(std::clamp(1.0 - std::fabs(offset), 0.0, 1.0));
  } else if (n >= c.next_blink + 3) {
    // Sets the next blink 40 to 119 frames ahead, derived from the frame number alone, so the
    // sequence is repeatable: n = 103 gives 166.
    c.next_blink = n + 40 + (n * kBlinkHash) % 80;
  }
  // Moves the head 2.88 pixels up and down around 180, one cycle in about 105 frames.
  pose.head_y = static_cast<float>(180.0 + 360.0 * 0.008 * std::sin(0.06 * static_cast<double>(n)));
  draw_avatar_picture(c.avatar_rgb, c.avatar_look, pose);
}

}  // namespace wl
