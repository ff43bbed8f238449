/*
 * Checks the picture arithmetic behind the camera path without opening a camera: scaling and
 * cropping NV12, scoring native formats, unpacking padded samples, and converting YUYV and BGR
 * rows. Inputs are synthetic, so the expected bytes can be worked out by hand. The functions fill
 * an output buffer passed by the caller, and they differ on refusal: fit_nv12 leaves it untouched,
 * while bild_holen empties it.
 */
#include "meetcam/nv12_fit.h"

#include <gtest/gtest.h>

#include "camdshow/ds_capture.h"
#include "platform/camera/camera.h"

namespace wl {
namespace {

// Luma x + 7y (mod 256), chroma U = x, V = y of the chroma grid: every box average is predictable.
Bytes ramp(std::uint32_t w, std::uint32_t h) {
  // One luma byte per pixel, then one U and V pair per 2 x 2 block. Width and height must be even,
  // or the chroma rows would not fit this layout.
  Bytes nv12(std::size_t{w} * h * 3 / 2);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) nv12[std::size_t{y} * w + x] = static_cast<std::uint8_t>((x + 7 * y) % 256);
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      nv12[std::size_t{w} * h + std::size_t{y} * w + 2 * x] = static_cast<std::uint8_t>(x % 256);
      nv12[std::size_t{w} * h + std::size_t{y} * w + 2 * x + 1] = static_cast<std::uint8_t>(y % 256);
    }
  return nv12;
}

// Assumes packed rows, so `w` must be the width of that very picture; x and y are not checked.
std::uint8_t luma(const Bytes& nv12, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return nv12[std::size_t{y} * w + x];
}

TEST(FitNv12, HalvingAveragesTwoByTwoBoxes) {
  const Bytes source = ramp(1280, 720);
  Bytes out;
  ASSERT_TRUE(fit_nv12(source, 1280, 720, 640, 360, out));
  ASSERT_EQ(out.size(), 345'600u);
  // Both corners and two inner points. The division truncates, so a rounding implementation would
  // miss some of these values.
  for (const auto [x, y] : {std::pair{0u, 0u}, {13u, 5u}, {639u, 359u}, {300u, 200u}}) {
    const unsigned sum = luma(source, 1280, 2 * x, 2 * y) + luma(source, 1280, 2 * x + 1, 2 * y) +
                         luma(source, 1280, 2 * x, 2 * y + 1) + luma(source, 1280, 2 * x + 1, 2 * y + 1);
    EXPECT_EQ(luma(out, 640, x, y), sum / 4) << x << "," << y;
  }
  // U of chroma sample (10, 3) averages source chroma columns 20 and 21.
  EXPECT_EQ(out[640 * 360 + 3 * 640 + 20], (20 + 21) / 2);
  // V comes from source chroma rows 6 and 7: 13 / 2 truncates to 6.
  EXPECT_EQ(out[640 * 360 + 3 * 640 + 21], (6 + 7) / 2);
}

TEST(FitNv12, FourByThreeTakesRowsSixtyToFourHundredNineteen) {
  const Bytes source = ramp(640, 480);
  Bytes out;
  ASSERT_TRUE(fit_nv12(source, 640, 480, 640, 360, out));
  for (std::uint32_t y : {0u, 1u, 180u, 359u}) {
    for (std::uint32_t x : {0u, 5u, 639u}) EXPECT_EQ(luma(out, 640, x, y), luma(source, 640, x, y + 60));
  }
  // Chroma rows 30 to 209 of the source.
  EXPECT_EQ(out[640 * 360 + 1], 30);
  // V in the ramp is the chroma row number, so the output names its source row directly: 179 + 30
  // = 209.
  EXPECT_EQ(out[640 * 360 + 179 * 640 + 1], 209);
}

TEST(FitNv12, ThreeByThreeBoxesAndRepeatedPixels) {
  const Bytes big = ramp(1920, 1080);
  Bytes out;
  ASSERT_TRUE(fit_nv12(big, 1920, 1080, 640, 360, out));
  unsigned sum = 0;
  for (unsigned dy = 0; dy < 3; ++dy)
    for (unsigned dx = 0; dx < 3; ++dx) sum += luma(big, 1920, 30 + dx, 30 + dy);
  // 1920 / 640 = 3, so output pixel (10, 10) is the mean of the nine source pixels from (30, 30)
  // to (32, 32).
  EXPECT_EQ(luma(out, 640, 10, 10), sum / 9);

  const Bytes small = ramp(320, 180);
  ASSERT_TRUE(fit_nv12(small, 320, 180, 640, 360, out));
  // Enlarging by two repeats pixels: source (10, 20) fills output columns 20 and 21 in rows 40 and
  // 41.
  for (unsigned d = 0; d < 4; ++d) EXPECT_EQ(luma(out, 640, 20 + d % 2, 40 + d / 2), luma(small, 320, 10, 20));
}

TEST(FitNv12, RefusesTinyOrShortPictures) {
  // The three marker bytes reveal any write to the output on refusal.
  Bytes out{1, 2, 3};
  const Bytes source = ramp(64, 36);
  EXPECT_FALSE(fit_nv12(source, 1, 36, 640, 360, out));
  EXPECT_FALSE(fit_nv12(source, 64, 36, 640, 1, out));
  EXPECT_FALSE(fit_nv12(std::span(source).first(source.size() - 1), 64, 36, 640, 360, out));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

struct ScoreCase {
  CameraFormat format;
  std::int64_t score;
};

TEST(NativeFormat, ScoreTable) {
  // The values add up as 4,000,000 for the right shape and 2,000,000 for being large enough, minus
  // a hundredth of the pixel count and 1,000 per frame of rate difference. For 640x360 at 15 fps:
  // 6,000,000 - 2,304 - 15,000 = 5,982,696. Shape thus outweighs size, and among fitting formats
  // the smaller one wins.
  const ScoreCase cases[] = {
      {{CameraPixels::Nv12, 640, 360, 30, 1}, 5'997'696},
      {{CameraPixels::Nv12, 1280, 720, 30, 1}, 5'990'784},
      {{CameraPixels::Nv12, 640, 480, 30, 1}, 1'996'928},
      {{CameraPixels::Nv12, 640, 360, 0, 0}, 5'997'696},   // no rate: taken as 30
      {{CameraPixels::Nv12, 640, 360, 15, 1}, 5'982'696},  // 15 off the wanted rate
      {{CameraPixels::Nv12, 320, 180, 30, 1}, 3'999'424},  // right shape, too small
  };
  for (const auto& c : cases) {
    EXPECT_EQ(native_format_score(c.format, 640, 360, 30), c.score) << c.format.width << "x" << c.format.height;
  }
}

TEST(NativeFormat, ChoicesAmongOfferedFormats) {
  const CameraFormat small{CameraPixels::Nv12, 640, 360, 30, 1};
  const CameraFormat hd{CameraPixels::Nv12, 1280, 720, 30, 1};
  const CameraFormat yuyv{CameraPixels::Yuyv, 640, 360, 30, 1};
  // 1280x720 is listed first, yet 5,997,696 beats 5,990,784.
  EXPECT_EQ(best_native_nv12({hd, small}, 640, 360, 30), small);
  EXPECT_EQ(best_native_nv12({hd}, 640, 360, 30), hd);
  EXPECT_EQ(best_native_nv12({yuyv}, 640, 360, 30), std::nullopt);
  // Equal scores: the first one stays.
  const CameraFormat twin{CameraPixels::Nv12, 640, 360, 30, 1};
  EXPECT_EQ(best_native_nv12({small, twin}, 640, 360, 30), small);
}

TEST(BildHolen, PaddedRowsGiveTheWishedWidthWithoutPadding) {
  // NV12 rows of 704 bytes: 360 for luma plus 180 for chroma make 540. Everything starts as
  // filler, and the loop then overwrites only the first 640 bytes of each row with values below
  // 200, so filler in the result can only come from padding.
  CameraSample sample{Bytes(std::size_t{704} * 540, kEmulatedPadding), 640, 360, 704};
  for (std::size_t row = 0; row < 540; ++row)
    for (std::size_t x = 0; x < 640; ++x) sample.bytes[row * 704 + x] = static_cast<std::uint8_t>(x % 200);
  Bytes out;
  ASSERT_EQ(bild_holen(sample, {640, 360}, out), (PictureSize{640, 360}));
  ASSERT_EQ(out.size(), 345'600u);
  EXPECT_EQ(std::count(out.begin(), out.end(), kEmulatedPadding), 0);
  // Second pixel of the second row. Had the padding been copied, index 641 would hold filler.
  EXPECT_EQ(out[641], 1);
}

TEST(BildHolen, BrokenSamplesAreDropped) {
  const CameraSample good{Bytes(std::size_t{640} * 540, 100), 640, 360, 640};
  Bytes out;
  ASSERT_TRUE(bild_holen(good, {640, 360}, out));
  CameraSample shorter = good;
  shorter.bytes.resize(shorter.bytes.size() - 1);
  CameraSample resized = good;
  resized.width = 320;
  CameraSample narrow = good;
  narrow.pitch = 600;
  CameraSample absurd = good;
  absurd.pitch = 1'000'000;
  // One defect each: a byte missing, a width other than the wished one, a pitch below the width,
  // and a pitch whose rows reach far past the buffer. The output still holds the good picture at
  // first, so it must be cleared on failure.
  for (const CameraSample* broken : {&shorter, &resized, &narrow, &absurd}) {
    EXPECT_FALSE(bild_holen(*broken, {640, 360}, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(Yuyv, ConvertedByHandWithPaddingSkipped) {
  const std::uint32_t pitch = 8 + 4;  // 4 x 2 pixels, 4 bytes of padding per row
  Bytes yuyv = {10, 100, 20, 200, 30, 110, 40, 210, 0xEE, 0xEE, 0xEE, 0xEE,
                50, 102, 60, 202, 70, 112, 80, 212, 0xEE, 0xEE, 0xEE, 0xEE};
  Bytes nv12;
  ASSERT_TRUE(yuyv_to_nv12(yuyv.data(), yuyv.size(), pitch, 4, 2, nv12));
  // Luma is every second byte; chroma is the mean of both rows, for example U (100 + 102) / 2 =
  // 101 and V (200 + 202) / 2 = 201.
  EXPECT_EQ(nv12, (Bytes{10, 20, 30, 40, 50, 60, 70, 80, 101, 201, 111, 211}));
  // Five bytes remove the last row's four padding bytes and one picture byte, so the row itself is
  // incomplete.
  EXPECT_FALSE(yuyv_to_nv12(yuyv.data(), yuyv.size() - 5, pitch, 4, 2, nv12));
}

TEST(DsPath, SelectorStrideAndTiming) {
  EXPECT_EQ(ds_selector("ds:ds:/dev/video0"), "/dev/video0");
  EXPECT_EQ(ds_selector("ds:"), "");
  EXPECT_EQ(ds_selector("DS:x"), "DS:x");
  // 641 x 3 = 1,923 bytes, rounded up to a multiple of four.
  EXPECT_EQ(ds_row_stride(641), 1924u);
  EXPECT_EQ(ds_row_stride(640), 1920u);
  struct Timing {
    std::uint32_t rate;
    std::int64_t interval_ms;
    std::uint32_t misses;
  };
  // The interval is 1000 / rate in whole milliseconds, but at least 5; the miss limit is five
  // times the rate. Rate 0 counts as 1, which avoids a division by zero.
  for (const Timing t : {Timing{0, 1000, 5}, {1, 1000, 5}, {30, 33, 150}, {1000, 5, 5000}}) {
    EXPECT_EQ(ds_poll_interval(t.rate).count(), t.interval_ms) << t.rate;
    EXPECT_EQ(ds_miss_limit(t.rate), t.misses) << t.rate;
  }
}

TEST(DsPath, BottomUpIsFlippedTopDownKept) {
  // 2 x 2 BGR, stride 8: the top row is blue-ish, the bottom row red-ish.
  const Bytes top_down = {255, 0, 1, 254, 0, 2, 0, 0, 3, 0, 250, 4, 0, 251, 0, 0};
  const Bytes bottom_up = {3, 0, 250, 4, 0, 251, 0, 0, 255, 0, 1, 254, 0, 2, 0, 0};
  Bytes a;
  Bytes b;
  ASSERT_TRUE(ds_upright_rgb(top_down, 2, 2, 8, false, a));
  ASSERT_TRUE(ds_upright_rgb(bottom_up, 2, 2, 8, true, b));
  EXPECT_EQ(a, b);
  // Each pixel turns from BGR to RGB, (255, 0, 1) to (1, 0, 255), and the two padding bytes per
  // row are gone.
  EXPECT_EQ(a, (Bytes{1, 0, 255, 2, 0, 254, 250, 0, 3, 251, 0, 4}));
  // One byte short of stride x height: nothing.
  EXPECT_FALSE(ds_upright_rgb(std::span(top_down).first(15), 2, 2, 8, false, a));
  Bytes wide(std::size_t{1924} * 2 - 1);
  EXPECT_FALSE(ds_upright_rgb(wide, 641, 2, ds_row_stride(641), false, a));
}

}  // namespace
}  // namespace wl
