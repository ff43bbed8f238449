// Packing RGB pictures into the NV12 picture being sent: crop, box averages, refusals.
#include <gtest/gtest.h>

#include <random>

#include "h264/nv12.h"
#include "meetcam/camera_pack.h"

namespace wl {
namespace {

// A fixed seed makes the same picture on each run, so a failure can be repeated.
Bytes random_rgb(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 random(seed);
  Bytes rgb(std::size_t{w} * h * 3);
  for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
  return rgb;
}

// The expected value goes through the same converter, so these tests judge cropping and averaging,
// not the colour conversion.
Bytes nv12_of(const Bytes& rgb, std::uint32_t w, std::uint32_t h) {
  Bytes nv12;
  rgb_to_nv12(rgb, w, h, nv12);
  return nv12;
}

TEST(PackCameraFrame, FourByThreeToSixteenByNineCropsRowsUnchanged) {
  const Bytes rgb = random_rgb(640, 480, 1);
  // 640 wide at 16:9 is 360 high. Of the 120 surplus rows 60 go at the top and 60 at the bottom,
  // leaving rows 60 to 419.
  const Bytes rows(rgb.begin() + 60 * 640 * 3, rgb.begin() + 420 * 640 * 3);
  Bytes out;
  ASSERT_TRUE(pack_camera_frame(rgb, 640, 480, 640, 360, out));
  EXPECT_EQ(out, nv12_of(rows, 640, 360));
}

TEST(PackCameraFrame, SameSizePassesUnchanged) {
  const Bytes rgb = random_rgb(64, 36, 2);
  Bytes out;
  ASSERT_TRUE(pack_camera_frame(rgb, 64, 36, 64, 36, out));
  EXPECT_EQ(out, nv12_of(rgb, 64, 36));
}

TEST(PackCameraFrame, FullHdAveragesThreeByThreeBoxes) {
  const Bytes rgb = random_rgb(1920, 1080, 3);
  Bytes expected(640 * 360 * 3);
  for (std::uint32_t t = 0; t < 360; ++t)
    for (std::uint32_t c = 0; c < 640; ++c)
      for (int k = 0; k < 3; ++k) {
        unsigned sum = 0;
        for (std::uint32_t y = 3 * t; y < 3 * t + 3; ++y)
          for (std::uint32_t x = 3 * c; x < 3 * c + 3; ++x) sum += rgb[(std::size_t{y} * 1920 + x) * 3 + k];
        // The division truncates, so a sum of 17 gives 1, and the packer must round the same way.
        // The largest sum is 9 x 255 = 2295.
        expected[(std::size_t{t} * 640 + c) * 3 + k] = static_cast<std::uint8_t>(sum / 9);
      }
  Bytes out;
  ASSERT_TRUE(pack_camera_frame(rgb, 1920, 1080, 640, 360, out));
  EXPECT_EQ(out, nv12_of(expected, 640, 360));
}

TEST(PackCameraFrame, WiderSourceIsCroppedLeftAndRight) {
  // 8 x 2 to 2 x 2: the middle 2 columns, boxes of one pixel.
  Bytes rgb(8 * 2 * 3);
  // The last value is 47 x 5 = 235, so nothing wraps and all bytes differ; a shifted crop would
  // show.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 5);
  Bytes middle;
  // Six surplus columns, three on each side, leave columns 3 and 4.
  for (int y = 0; y < 2; ++y) middle.insert(middle.end(), rgb.begin() + (y * 8 + 3) * 3, rgb.begin() + (y * 8 + 5) * 3);
  Bytes out;
  ASSERT_TRUE(pack_camera_frame(rgb, 8, 2, 2, 2, out));
  EXPECT_EQ(out, nv12_of(middle, 2, 2));
}

TEST(PackCameraFrame, RefusalsLeaveTheOutputUntouched) {
  const Bytes rgb = random_rgb(64, 36, 4);
  const Bytes before = {9, 9, 9};
  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint32_t tw, th;
  };
  // The target sizes fail for being one pixel in a direction, where NV12 shares colour over 2 x 2
  // pixels. The third case offers 6911 of the 6912 bytes that 64 x 36 needs.
  for (const Case c : {Case{"one pixel wide", rgb.size(), 1, 36}, Case{"one pixel high", rgb.size(), 64, 1},
                       Case{"one byte short", rgb.size() - 1, 64, 36}}) {
    Bytes out = before;
    EXPECT_FALSE(pack_camera_frame(std::span(rgb).first(c.bytes), 64, 36, c.tw, c.th, out)) << c.name;
    EXPECT_EQ(out, before) << c.name;
  }
}

}  // namespace
}  // namespace wl
