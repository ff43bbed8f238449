/*
 * Draws the avatar into byte buffers and checks single pixels whose positions follow from the
 * drawing's own proportions. Tests of looks and poses get a fresh buffer from picture(), while
 * blinking and mouth movement go through draw_avatar_frame on a MeetController, which keeps the
 * frame counter, the next blink and the mouth opening from one call to the next. at() turns a
 * column and row into a byte offset for both kinds. The shape fillers run on a tiny canvas of
 * their own with a guard pixel behind it.
 */
#include "meetrtc/avatar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "meetrtc/meeting_session.h"

namespace wl {
namespace {

constexpr std::uint32_t kWidth = 640;

// Rows are packed with three bytes per pixel, so column 1 of row 2 starts at (2 * 640 + 1) * 3 =
// 3843. The row length is fixed to kWidth: the buffer must be a 640 wide picture that contains the
// pixel.
AvatarRgb at(const Bytes& rgb, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * kWidth + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Bytes picture(const AvatarLook& look, AvatarPose pose = {}) {
  Bytes rgb;
  draw_avatar_picture(rgb, look, pose);
  return rgb;
}

// The eye's centre row with the head at rest, and a column of the left iris beside the pupil.
constexpr std::uint32_t kEyeRow = 163;
constexpr std::uint32_t kLeftEye = 289;
constexpr std::uint32_t kLeftIris = 295;

TEST(Avatar, SaturatingConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(saturating_int(nan), 0);
  // Floats just below 2^31 lie 128 apart. 2,147,483,520 is the largest of them and is already
  // expected as the maximum, while 2,147,483,392, one step lower, converts exactly.
  EXPECT_EQ(saturating_int(2'147'483'520.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_int(std::numeric_limits<float>::infinity()), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_int(-1e20f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_int(-2.7f), -2);
  EXPECT_EQ(saturating_int(2'147'483'392.0f), 2'147'483'392);
}

TEST(Avatar, BackgroundBrightensTowardsTheBottom) {
  AvatarLook look;
  look.background = 3;
  const Bytes rgb = picture(look);
  ASSERT_EQ(rgb.size(), 640u * 360 * 3);
  const AvatarRgb b = kAvatarBackgrounds[3];
  EXPECT_EQ(at(rgb, 0, 0), b);
  const AvatarRgb bottom = at(rgb, 0, 359);
  // Row 359 of 360 gives 1 + 0.25 * 359 / 360 = 1.2493. Red and green repeat the truncating cast
  // and match exactly; blue is compared as a ratio, so it needs a tolerance for the fraction that
  // truncation drops.
  const float factor = 1 + 0.25f * 359 / 360;
  EXPECT_EQ(bottom.r, static_cast<std::uint8_t>(b.r * factor));
  EXPECT_EQ(bottom.g, static_cast<std::uint8_t>(b.g * factor));
  EXPECT_NEAR(bottom.b / static_cast<float>(b.b), 1.249f, 0.03f);
}

TEST(Avatar, PaletteIndicesAndStylesBeyondTheirRangeDrawAsTheLast) {
  AvatarLook look;
  look.skin = 9;
  EXPECT_EQ(at(picture(look), 320, 220), kAvatarSkins[5]);  // the cheek between nose and mouth
  // Style 7 must match style 0 byte for byte, whereas skin 9 above falls to palette entry 5.
  AvatarLook seven;
  seven.hairstyle = 7;
  AvatarLook short_hair;
  short_hair.hairstyle = 0;
  EXPECT_EQ(picture(seven), picture(short_hair));
  AvatarLook bald;
  bald.hairstyle = 2;
  EXPECT_EQ(at(picture(short_hair), 320, 95), kAvatarHairs[2]);
  EXPECT_EQ(at(picture(bald), 320, 95), kAvatarSkins[1]);
}

TEST(Avatar, LidOnlyWhileBlinking) {
  struct Case {
    std::uint64_t frame;
    bool lid;
  };
  MeetController c;
  const AvatarRgb skin = kAvatarSkins[1];
  for (const Case t : {Case{89, false}, Case{90, false}, Case{91, true}, Case{92, false}, Case{93, false}}) {
    // The frame counter is advanced before drawing, so it starts one lower: 90 here draws frame
    // 91. With the blink due at 90 only frame 91 shows the lid.
    c.avatar_frame = t.frame - 1;
    c.next_blink = 90;
    draw_avatar_frame(c);
    // The head bobs, so the lid row moves with the frame. At frame 91 the sine is about -0.733,
    // which puts the head at 177.89 and the sampled row at 162.
    const float head = 180 + 2.88f * std::sin(0.06f * t.frame);
    const auto row = static_cast<std::uint32_t>(head - 16.2f + 0.5f);
    EXPECT_EQ(at(c.avatar_rgb, kLeftEye, row) == skin, t.lid) << t.frame;
  }
  EXPECT_GE(c.next_blink, 93u + 40);
  EXPECT_LE(c.next_blink, 93u + 119);
}

TEST(Avatar, TeethOnlyWithTheMouthOpenBeyondAQuarter) {
  const AvatarRgb teeth{238, 238, 238};
  struct Case {
    float mouth;
    bool teeth;
  };
  for (const Case t : {Case{0.0f, false}, Case{0.25f, false}, Case{0.3f, true}, Case{1.0f, true}}) {
    AvatarPose pose;
    pose.mouth = t.mouth;
    const Bytes rgb = picture(AvatarLook{}, pose);
    // The sampled row follows the mouth's half height. An opening of 0.3 gives 0.0236 * 360 = 8.5
    // and row 220; fully open gives 21.6 and row 213. An opening of exactly 0.25 still shows no
    // teeth.
    const float mry = (0.008f + 0.052f * t.mouth) * 360;
    const auto row = static_cast<std::uint32_t>(180 + 45 - 0.55f * mry);
    EXPECT_EQ(at(rgb, 320, row) == teeth, t.teeth) << t.mouth;
  }
}

TEST(Avatar, GlassesBridgeAndNoLidBehindThem) {
  AvatarLook look;
  look.glasses = 1;
  AvatarPose blink;
  blink.blink = 1;
  const Bytes rgb = picture(look, blink);
  EXPECT_EQ(at(rgb, 320, kEyeRow), (AvatarRgb{32, 34, 40}));
  EXPECT_EQ(at(rgb, kLeftIris, kEyeRow), kAvatarEyes[0]);  // the eye shows through a blink
  EXPECT_EQ(at(picture(AvatarLook{}, blink), kLeftIris, kEyeRow), kAvatarSkins[1]);
}

TEST(Avatar, SilentMicrophoneKeepsTheMouthClosedLoudOneOpensIt) {
  MeetController c;
  c.mic_level = 0;
  draw_avatar_frame(c);
  EXPECT_EQ(c.mouth, 0.0f);
  c.mic_level = 0.28f;
  draw_avatar_frame(c);
  EXPECT_NEAR(c.mouth, 0.55f, 1e-5);
  // c.mouth outlives the frame and arithmetic with NaN yields NaN, so one bad level stored there
  // could reach later pictures.
  c.mic_level = std::numeric_limits<float>::quiet_NaN();
  draw_avatar_frame(c);
  EXPECT_TRUE(std::isfinite(c.mouth));
}

TEST(Avatar, ShapesNeverWriteOutsideTheCanvas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The span covers bytes 0 to 35 only; bytes 36 to 38 hold 7, which white would turn into 255.
  Bytes pixels(4 * 3 * 3 + 3, 7);  // a 4 x 3 canvas and a guard pixel behind it
  const RgbCanvas canvas{std::span<std::uint8_t>(pixels.data(), 4 * 3 * 3), 4, 3};
  const AvatarRgb white{255, 255, 255};
  // NaN, the infinities and 1e30 have no int32 value, and a plain cast of them would be undefined
  // behaviour; 2 and -5 add an ordinary and a negative argument.
  for (const float v : {nan, inf, -inf, 1e30f, -1e30f, 2.0f, -5.0f}) {
    fill_ellipse(canvas, v, 1, 3, v, white);
    fill_ellipse(canvas, 2, 1, v, 2, white);
    fill_upper_half_ellipse(canvas, v, v, 2, white);
    fill_upper_half_ellipse(canvas, 1, 2, v, white);
    fill_rect(canvas, v, -v, 3, v, white);
    fill_rect(canvas, -v, 0, v, 2, white);
  }
  EXPECT_EQ(pixels[36], 7);
  EXPECT_EQ(pixels[37], 7);
  EXPECT_EQ(pixels[38], 7);
  EXPECT_EQ(pixels[0], 255);  // the shapes did draw inside
}

}  // namespace
}  // namespace wl
