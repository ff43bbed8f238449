/*
 * Compares the NV12 converters with results worked out by hand for tiny pictures and with plain
 * scalar formulas for many sizes. Generated pictures go through a converter and its reference, and
 * whole buffers are compared, so wrong lengths and stray bytes fail too. NV12 holds a plane of Y
 * bytes, then rows of interleaved U and V pairs, each pair shared by a 2 x 2 block. Most of the
 * cases aim at places where that layout gets awkward: odd sizes, padded rows and buffers that are
 * too short.
 */
#include "h264/nv12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace wl {
namespace {

// The formulas written out pixel by pixel, as the reference for the vector code.
Bytes reference_nv12(const Bytes& rgb, std::uint32_t w, std::uint32_t h) {
  // 128 is neutral chroma and stays wherever an odd size leaves no full 2 x 2 block. A 3 x 3
  // picture has 9 + 4 = 13 bytes.
  Bytes out(std::size_t{w} * h * 3 / 2, 128);
  out.resize(std::size_t{w} * h + std::size_t{w} * h / 2, 128);
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) {
      const std::uint8_t* p = &rgb[(std::size_t{i} * w + j) * 3];
      // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
      out[std::size_t{i} * w + j] = static_cast<std::uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
    }
  // Halving rounds down, so an odd last row or column has Y values but adds nothing to the chroma.
  for (std::uint32_t i = 0; i < h / 2; ++i)
    for (std::uint32_t j = 0; j < w / 2; ++j) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          for (int c = 0; c < 3; ++c) sum[c] += rgb[((2 * i + dy) * std::size_t{w} + 2 * j + dx) * 3 + c];
      // The average of the four pixels is rounded down: 10, 10, 10 and 13 sum to 43 and give 10.
      const int r = sum[0] >> 2, g = sum[1] >> 2, b = sum[2] >> 2;
      const std::size_t at = std::size_t{w} * h + std::size_t{i} * w + 2 * j;
      // Negative sums rely on the shift rounding downwards: for pure red (-9690 + 128) >> 8 is
      // -38, so U is 90.
      out[at] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      out[at + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  return out;
}

// Here stride is the byte length of a row, and plane_height is the number of rows stored before
// the chroma. Both may exceed the visible picture.
Bytes reference_rgba(const Bytes& nv12, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
                     std::uint32_t plane_height) {
  // Filling with 255 also sets the alpha bytes, which the loop leaves alone.
  Bytes out(std::size_t{w} * h * 4, 255);
  const std::size_t uv_start = std::max(h, plane_height);
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j) {
      const int y = nv12[std::size_t{stride} * i + j];
      // Clearing the lowest bit of j makes columns 2k and 2k + 1 read the same pair, just as i / 2
      // shares it between two rows.
      const std::size_t at = std::size_t{stride} * (uv_start + i / 2) + (j & ~1u);
      const int u = nv12[at] - 128;
      // With an odd stride the last pair can lack its V byte. For w = 1, h = 5 and stride 1 the
      // buffer has 8 bytes, the last U is at 7, and V counts as neutral.
      const int v = at + 1 < nv12.size() ? nv12[at + 1] - 128 : 0;
      const int c = 298 * (y - 16);
      std::uint8_t* px = &out[(std::size_t{i} * w + j) * 4];
      // Clamping is needed because random Y values go beyond the video range: 255 with neutral
      // chroma comes to 278 before it is cut to 255.
      px[0] = static_cast<std::uint8_t>(std::clamp((c + 409 * v + 128) >> 8, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp((c - 100 * u - 208 * v + 128) >> 8, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp((c + 516 * u + 128) >> 8, 0, 255));
    }
  return out;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and a failing size can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

Bytes uniform_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes rgb;
  for (std::size_t p = 0; p < std::size_t{w} * h; ++p) rgb.insert(rgb.end(), {r, g, b});
  return rgb;
}

// For grey the colour weights cancel out, so U and V come out at exactly 128.
TEST(RgbToNv12, WhiteAndBlackBlocks) {
  struct Case {
    std::uint8_t value, y;
  } cases[] = {{255, 235}, {0, 16}};
  for (const auto& c : cases) {
    Bytes out;
    rgb_to_nv12(uniform_rgb(2, 2, c.value, c.value, c.value), 2, 2, out);
    EXPECT_EQ(out, (Bytes{c.y, c.y, c.y, c.y, 128, 128}));
  }
}

// Chroma rows are as long as Y rows, 3 bytes here. The one full block fills bytes 9 and 10, byte
// 11 is left over in that row, and byte 12 belongs to a second row that has no block.
TEST(RgbToNv12, ThreeByThreeLeavesMissingChromaAt128) {
  Bytes out;
  rgb_to_nv12(uniform_rgb(3, 3, 255, 0, 0), 3, 3, out);
  ASSERT_EQ(out.size(), 9u + 4u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], 82) << i;  // ((66*255+128)>>8)+16
  EXPECT_EQ(out[9], 90);                                    // U of pure red
  EXPECT_EQ(out[10], 240);                                  // V of pure red
  EXPECT_EQ(out[11], 128);                                  // last byte of the chroma row
  EXPECT_EQ(out[12], 128);                                  // row without chroma
}

// One byte short of the 48 needed, and nothing is converted: the output gets its normal size of 24
// bytes, all 128. The three old bytes must be gone, and a width of 0 empties the buffer.
TEST(RgbToNv12, ShortInputGivesUniform128) {
  Bytes out{1, 2, 3};
  rgb_to_nv12(Bytes(4 * 4 * 3 - 1, 0), 4, 4, out);
  EXPECT_EQ(out, Bytes(24, 128));
  rgb_to_nv12(Bytes{}, 0, 4, out);
  EXPECT_TRUE(out.empty());
}

TEST(RgbToNv12, MatchesFormulasForManySizes) {
  // Widths around the 16-pixel vector step and odd sizes exercise every tail.
  for (std::uint32_t w : {1u, 2u, 15u, 16u, 17u, 33u, 66u, 1921u}) {
    for (std::uint32_t h : {1u, 2u, 3u, 7u}) {
      // The seed depends on both sides, so each size gets its own picture.
      const Bytes rgb = random_bytes(std::size_t{w} * h * 3, w * 31 + h);
      Bytes out;
      rgb_to_nv12(rgb, w, h, out);
      ASSERT_EQ(out, reference_nv12(rgb, w, h)) << w << "x" << h;
    }
  }
}

// The screen's four-byte pixels give the same NV12 as their RGB does, in either byte order, whatever the
// fourth byte holds, and a reused output buffer of another picture leaves nothing behind.
TEST(PixelsToNv12, EqualsRgbToNv12OfTheSamePicture) {
  for (std::uint32_t w : {1u, 2u, 3u, 4u, 5u, 16u, 17u, 66u, 1921u, 1920u}) {
    for (std::uint32_t h : {1u, 2u, 3u, 7u, 8u}) {
      for (bool bgra : {true, false}) {
        const Bytes pixels = random_bytes(std::size_t{w} * h * 4, w * 17 + h + bgra);
        Bytes rgb;
        for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
          const std::uint8_t* px = &pixels[4 * p];
          // Red is byte 2 in BGRA and byte 0 in RGBA; green is byte 1 in both.
          rgb.insert(rgb.end(), {bgra ? px[2] : px[0], px[1], bgra ? px[0] : px[2]});
        }
        // Two bytes per pixel, where NV12 needs one and a half, so the converter has to shrink the
        // buffer as well as overwrite it.
        Bytes out = random_bytes(std::size_t{w} * h * 2, 99);
        pixels_to_nv12(pixels, w, h, bgra, out);
        ASSERT_EQ(out, reference_nv12(rgb, w, h)) << w << "x" << h << (bgra ? " BGRA" : " RGBA");
      }
    }
  }
}

// 63 bytes where 64 are needed; the output has to grow from 7 bytes to 24.
TEST(PixelsToNv12, ShortInputGivesUniform128) {
  Bytes out(7, 1);
  pixels_to_nv12(Bytes(4 * 4 * 4 - 1, 0), 4, 4, true, out);
  EXPECT_EQ(out, Bytes(24, 128));
}

// Video white, Y = 235, gives (298 * 219 + 128) >> 8 = 255, and Y = 16 gives 0. Alpha is 255 in
// both.
TEST(Nv12ToRgba, WhiteAndBlack) {
  Bytes out;
  ASSERT_TRUE(nv12_to_rgba(Bytes{235, 235, 235, 235, 128, 128}, 2, 2, 2, 2, out));
  EXPECT_EQ(out, Bytes(16, 255));
  ASSERT_TRUE(nv12_to_rgba(Bytes{16, 16, 16, 16, 128, 128}, 2, 2, 2, 2, out));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(Nv12ToRgba, RefusesWhatDoesNotFit) {
  Bytes out{7, 7};
  // The buffer is large enough, so the only thing wrong is a picture wider than its row.
  EXPECT_FALSE(nv12_to_rgba(Bytes(1921 * 1080 * 2, 0), 1921, 1080, 1920, 1080, out));
  // 1920 * 1620 = 3110400 bytes: one fewer is refused, exactly that many are accepted. A refusal
  // leaves the output as it was, which the two sevens show.
  const std::size_t needed = 1920 * (1080 + 540);
  EXPECT_FALSE(nv12_to_rgba(Bytes(needed - 1, 0), 1920, 1080, 1920, 1080, out));
  EXPECT_EQ(out, (Bytes{7, 7}));
  EXPECT_TRUE(nv12_to_rgba(Bytes(needed, 0), 1920, 1080, 1920, 1080, out));
}

TEST(Nv12ToRgba, PaddedPlaneOf1088RowsReadsChromaFromRow1088) {
  const std::uint32_t w = 1920, h = 1080, plane = 1088;
  // 1088 rows of Y and padding, then 540 rows of chroma. Only rows 0 to 1079 and the chroma rows
  // may influence the result.
  Bytes nv12 = random_bytes(std::size_t{w} * (plane + h / 2), 5);
  Bytes out;
  ASSERT_TRUE(nv12_to_rgba(nv12, w, h, w, plane, out));
  ASSERT_EQ(out.size(), std::size_t{w} * h * 4);
  EXPECT_EQ(out, reference_rgba(nv12, w, h, w, plane));
  // Chroma written where a 1080-row plane would start must not matter.
  for (std::size_t i = std::size_t{w} * h; i < std::size_t{w} * plane; ++i) nv12[i] ^= 0x55;
  Bytes again;
  ASSERT_TRUE(nv12_to_rgba(nv12, w, h, w, plane, again));
  EXPECT_EQ(out, again);
}

TEST(Nv12ToRgba, MatchesFormulasWithStridesAndOddWidths) {
  for (std::uint32_t w : {1u, 3u, 8u, 9u, 17u, 31u, 64u}) {
    for (std::uint32_t extra : {0u, 5u}) {
      const std::uint32_t h = 5, stride = w + extra;
      // Five rows need three rows of chroma, hence the rounding up; rounding down would leave the
      // last row without any.
      const Bytes nv12 = random_bytes(std::size_t{stride} * (h + (h + 1) / 2), w + extra);
      Bytes out;
      ASSERT_TRUE(nv12_to_rgba(nv12, w, h, stride, h, out)) << w;
      ASSERT_EQ(out, reference_rgba(nv12, w, h, stride, h)) << w << " stride " << stride;
    }
  }
}

// Splits the interleaved chroma into two planes and expects the same picture. The 450 bytes are
// 300 of Y and 75 each of U and V, so the chroma planes have rows of 25 bytes.
TEST(PlanarYuvToRgba, AgreesWithNv12) {
  const std::uint32_t w = 50, h = 6;
  const Bytes nv12 = random_bytes(std::size_t{w} * h * 3 / 2, 9);
  Bytes u, v;
  // Stepping by pairs through all chroma rows works because the width is even and the rows have no
  // padding.
  for (std::size_t k = std::size_t{w} * h; k < nv12.size(); k += 2) {
    u.push_back(nv12[k]);
    v.push_back(nv12[k + 1]);
  }
  Bytes expected, out;
  ASSERT_TRUE(nv12_to_rgba(nv12, w, h, w, h, expected));
  planar_yuv_to_rgba(PlanarYuv{nv12.data(), u.data(), v.data(), w, w / 2, false}, w, h, out);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace wl
