/*
 * Checks how changed picture areas are found, packed into JPEG messages and scaled down. The
 * encoder tests build a flat grey picture, alter single pixels or whole 64-pixel tiles, and
 * compare the result with rectangles worked out by hand. encode_tiles keeps the previous picture
 * in a TileState, so a first call has to set the base before a second one can yield tiles. JPEG
 * results are decoded again with TurboJPEG, and the scaler is held against small worked examples
 * and a plain reference version.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "encoder/jpeg.h"
#include "encoder/tile_encoder.h"

namespace wl {
namespace {

Bytes gray(std::uint32_t w, std::uint32_t h, std::uint8_t value = 90) { return Bytes(std::size_t{w} * h * 3, value); }

// Inverts only the first channel, 90 becoming 165, so one differing byte must be enough to mark a
// tile as changed. A second touch of the same pixel would undo the first.
void touch(Bytes& rgb, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  rgb[(std::size_t{y} * w + x) * 3] ^= 0xFF;
}

// Changes every pixel of tile (tx, ty).
void touch_tile(Bytes& rgb, std::uint32_t w, std::uint32_t h, std::uint32_t tx, std::uint32_t ty) {
  // The upper bounds are cut at the picture edge, as border tiles can be smaller: in a 1080 high
  // picture tile row 16 covers rows 1024 to 1079, not 1087.
  for (std::uint32_t y = ty * 64; y < std::min(h, ty * 64 + 64); ++y)
    for (std::uint32_t x = tx * 64; x < std::min(w, tx * 64 + 64); ++x) touch(rgb, w, x, y);
}

struct Decoded {
  int width = 0, height = 0;
  Bytes rgb;
};
// Reads the header first, because the output buffer is sized from it. The pitch of 0 means rows
// without padding, so the result holds exactly width * height * 3 bytes. None is returned when
// either step fails.
std::optional<Decoded> decode_rgb(const Bytes& jpeg) {
  tjhandle handle = tjInitDecompress();
  Decoded out;
  int subsampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                                &colorspace) == 0;
  if (ok) {
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  return ok ? std::optional<Decoded>(std::move(out)) : std::nullopt;
}

// Holds no previous picture, so the first encode_tiles call with it gives a whole picture. Tests
// that loop over cases take a new one each time, to keep one case from becoming the base of the
// next.
TileState fresh_state() {
  TileState s;
  s.whole_quality = 68;
  s.tile_quality = 78;
  return s;
}

// Changed tiles side by side join into one run, and runs in neighbouring rows join only when they
// start and end at the same columns. In the L shape the upper run is 64 wide and the lower 128, so
// two rectangles remain. For the corner of 1366x768, 1365 / 64 = 21 gives x = 1344 and leaves 22
// columns.
TEST(ChangedRectangles, Table) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;  // changed pixels
    std::vector<PixelRect> expected;
  } cases[] = {
      {"unchanged", 1920, 1080, {}, {}},
      {"one pixel", 1920, 1080, {{100, 100}}, {{64, 64, 64, 64}}},
      {"bottom row of a 1080 picture is 56 high", 1920, 1080, {{0, 1079}}, {{0, 1024, 64, 56}}},
      {"bottom-right corner of 1366x768", 1366, 768, {{1365, 767}}, {{1344, 704, 22, 64}}},
      {"side by side", 640, 480, {{10, 10}, {70, 10}}, {{0, 0, 128, 64}}},
      {"one under the other", 640, 480, {{10, 10}, {10, 70}}, {{0, 0, 64, 128}}},
      {"L shape", 640, 480, {{10, 10}, {10, 70}, {70, 70}}, {{0, 0, 64, 64}, {0, 64, 128, 64}}},
  };
  for (const auto& c : cases) {
    const Bytes before = gray(c.w, c.h);
    Bytes after = before;
    for (auto [x, y] : c.pixels) touch(after, c.w, x, y);
    EXPECT_EQ(changed_rectangles(after, before, c.w, c.h), c.expected) << c.what;
  }
}

TEST(ChangedRectangles, GridOf1080pIs30By17) {
  const Bytes before = gray(1920, 1080);
  Bytes after = before;
  touch(after, 1920, 1919, 1079);
  const auto rects = changed_rectangles(after, before, 1920, 1080);
  ASSERT_EQ(rects.size(), 1u);
  // 1919 / 64 = 29 and 1079 / 64 = 16, the last column and row counted from zero. The width is a
  // full 64 as 1920 divides evenly; the height is 1080 - 1024 = 56.
  EXPECT_EQ(rects[0], (PixelRect{29 * 64, 16 * 64, 64, 56}));
}

// The three calls share one state and depend on their order: nothing to compare with, then an
// equal picture, then another size.
TEST(EncodeTiles, FirstPictureSizeChangeAndUnchangedPicture) {
  TileState state = fresh_state();
  const Bytes a = gray(320, 200);
  auto first = encode_tiles(state, a, 320, 200);
  ASSERT_TRUE(first.message);
  EXPECT_TRUE(first.message->is<wire::JpegPicture>());
  EXPECT_TRUE(first.whole);
  EXPECT_EQ(first.count, 1u);
  EXPECT_EQ(first.changed, 1.0f);
  EXPECT_EQ(first.bytes, first.message->get_if<wire::JpegPicture>()->jpeg.size());

  // An equal picture yields no message at all, not an empty tile list.
  EXPECT_FALSE(encode_tiles(state, a, 320, 200).message);

  // The old picture has 200 rows and cannot be compared with 240, so a whole picture goes out and
  // the state takes over the new size.
  auto resized = encode_tiles(state, gray(320, 240), 320, 240);
  ASSERT_TRUE(resized.message);
  EXPECT_TRUE(resized.message->is<wire::JpegPicture>());
  EXPECT_EQ(state.previous_height, 240u);
}

TEST(EncodeTiles, ChangedAreaAndScatterDecideWholeOrTiles) {
  // 10 x 10 tiles of 64 pixels: each tile is 1 % of the area.
  const std::uint32_t w = 640, h = 640;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
    bool whole;
  };
  std::vector<Case> cases;
  // Fills the grid row by row, so 61 tiles are six full rows and one more tile. They merge into
  // very few rectangles, which leaves the changed area as the only thing that can decide.
  auto rows_of = [](std::uint32_t count) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> t;
    for (std::uint32_t i = 0; i < count; ++i) t.push_back({i % 10, i / 10});
    return t;
  };
  cases.push_back({"61 %", rows_of(61), true});
  cases.push_back({"59 %", rows_of(59), false});
  for (const auto& c : cases) {
    TileState state = fresh_state();
    const Bytes before = gray(w, h);
    // Sets the base picture; without it the next call would be a first picture and go out whole in
    // both cases.
    ASSERT_TRUE(encode_tiles(state, before, w, h).whole);
    Bytes after = before;
    for (auto [tx, ty] : c.tiles) touch_tile(after, w, h, tx, ty);
    auto result = encode_tiles(state, after, w, h);
    ASSERT_TRUE(result.message) << c.what;
    EXPECT_EQ(result.whole, c.whole) << c.what;
    EXPECT_EQ(result.message->is<wire::JpegPicture>(), c.whole) << c.what;
    EXPECT_NEAR(result.changed, c.tiles.size() / 100.0f, 1e-4) << c.what;
  }
}

TEST(EncodeTiles, NinetySevenScatteredTilesGoOutWhole) {
  // 30 x 17 tiles; every other tile of every other row is isolated, so each is its own rectangle.
  const std::uint32_t w = 1920, h = 1080;
  // 97 of 510 tiles are about 19 % of the area, far below the share that forces a whole picture,
  // so the number of rectangles decides here: 96 still go out as tiles, 97 do not. The pattern has
  // 15 * 9 = 135 places, enough for both counts.
  for (const std::uint32_t count : {96u, 97u}) {
    TileState state = fresh_state();
    const Bytes before = gray(w, h);
    (void)encode_tiles(state, before, w, h);
    Bytes after = before;
    std::uint32_t placed = 0;
    for (std::uint32_t ty = 0; ty < 17 && placed < count; ty += 2)
      for (std::uint32_t tx = 0; tx < 30 && placed < count; tx += 2, ++placed) touch_tile(after, w, h, tx, ty);
    ASSERT_EQ(placed, count);
    auto result = encode_tiles(state, after, w, h);
    ASSERT_TRUE(result.message);
    if (count == 97) {
      EXPECT_TRUE(result.message->is<wire::JpegPicture>());
    } else {
      ASSERT_TRUE(result.message->is<wire::TilePicture>());
      EXPECT_EQ(result.count, 96u);
      EXPECT_EQ(result.message->get_if<wire::TilePicture>()->tiles.size(), 96u);
    }
  }
}

TEST(EncodeTiles, TilesDecodeToTheirRectangle) {
  TileState state = fresh_state();
  const std::uint32_t w = 1366, h = 768;
  const Bytes before = gray(w, h);
  (void)encode_tiles(state, before, w, h);
  Bytes after = before;
  touch(after, w, 1365, 767);
  auto result = encode_tiles(state, after, w, h);
  ASSERT_TRUE(result.message);
  const auto* tiles = result.message->get_if<wire::TilePicture>();
  ASSERT_NE(tiles, nullptr);
  ASSERT_EQ(tiles->tiles.size(), 1u);
  const auto& tile = tiles->tiles[0];
  EXPECT_EQ(tile.x, 1344u);
  EXPECT_EQ(tile.y, 704u);
  EXPECT_EQ(tile.w, 22u);
  EXPECT_EQ(tile.h, 64u);
  auto decoded = decode_rgb(tile.jpeg);
  ASSERT_TRUE(decoded);
  // The JPEG has the exact size of the cut-off border tile and is not padded to a full 64 columns.
  EXPECT_EQ(decoded->width, 22);
  EXPECT_EQ(decoded->height, 64);
  // The state must now hold the new picture, or the next call would report the same tile again.
  EXPECT_EQ(state.previous, after);
}

// Qualities outside the JPEG range of 1 to 100 still encode. The pixel data must be exactly 16 * 8
// * 3 = 384 bytes, so 383 are refused, and so is an empty picture although its length of 0 fits
// its size.
TEST(Jpeg, QualityIsClampedAndLengthMustMatch) {
  const Bytes rgb = gray(16, 8);
  EXPECT_TRUE(encode_full_jpeg(rgb, 16, 8, 0));
  EXPECT_TRUE(encode_full_jpeg(rgb, 16, 8, 150));
  EXPECT_FALSE(encode_full_jpeg(std::span(rgb).first(rgb.size() - 1), 16, 8, 70));
  EXPECT_FALSE(encode_full_jpeg(Bytes{}, 0, 0, 70));
}

TEST(Jpeg, RoundTripKeepsSizeAndColour) {
  auto jpeg = encode_full_jpeg(gray(40, 24, 120), 40, 24, 70);
  ASSERT_TRUE(jpeg);
  auto decoded = decode_rgb(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 40);
  EXPECT_EQ(decoded->height, 24);
  // JPEG is lossy, so the grey value may be off by up to 2.
  EXPECT_NEAR(decoded->rgb[0], 120, 2);
}

TEST(DownscaleToRgb, FourByFourAveragesEachBlock) {
  Bytes bgra(4 * 4 * 4, 0);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      std::uint8_t* p = &bgra[(y * 4 + x) * 4];
      p[0] = static_cast<std::uint8_t>(10 * x);        // blue
      p[1] = static_cast<std::uint8_t>(10 * y);        // green
      p[2] = static_cast<std::uint8_t>(x + 4 * y);     // red
    }
  // Averages are cut, not rounded: the last block's red is (10+11+14+15)/4 = 12.5 and gives 12.
  // The final argument says that the source starts with blue; the output is red first either way.
  const Bytes out = downscale_to_rgb(bgra, 4, 4, 2, 2, true);
  // Block (0,0): red (0+1+4+5)/4 = 2, green (0+0+10+10)/4 = 5, blue (0+10+0+10)/4 = 5.
  EXPECT_EQ(out, (Bytes{2, 5, 5, 4, 5, 25, 10, 25, 5, 12, 25, 25}));
}

// Three pixels do not divide by two, so the boxes differ in size: the first ends at 1 * 3 / 2 = 1
// and the second takes the other two. Only red is set, hence the steps of three in the output.
TEST(DownscaleToRgb, ThreeByThreeUsesUnevenBoxes) {
  Bytes rgba(3 * 3 * 4, 0);
  for (std::uint32_t i = 0; i < 9; ++i) rgba[i * 4] = static_cast<std::uint8_t>(10 * i);  // red 0..80
  const Bytes out = downscale_to_rgb(rgba, 3, 3, 2, 2, false);
  // Boxes: columns {0}, {1,2}; rows {0}, {1,2}.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], (10 + 20) / 2);
  EXPECT_EQ(out[6], (30 + 60) / 2);
  EXPECT_EQ(out[9], (40 + 50 + 70 + 80) / 4);
}

// The box filter written out per target pixel, as the reference for the optimised scaler.
Bytes reference_downscale(const Bytes& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  Bytes out(std::size_t{tw} * th * 3, 0);
  for (std::uint32_t v = 0; v < th; ++v)
    for (std::uint32_t j = 0; j < tw; ++j) {
      // Each box runs from the rounded-down start of this target pixel to that of the next. From
      // 100 to 7 columns, target 3 covers 42 to 56. When enlarging, both ends can coincide, and x0
      // + 1 then keeps one source pixel in the box so that count is not 0. Source sides must not
      // be zero.
      const std::uint32_t x0 = j * sw / tw, x1 = std::min(std::max(x0 + 1, (j + 1) * sw / tw), sw);
      const std::uint32_t y0 = v * sh / th, y1 = std::min(std::max(y0 + 1, (v + 1) * sh / th), sh);
      std::uint32_t sum[3] = {0, 0, 0}, count = 0;
      // The index 2 - c turns the source's blue, green, red into red, green, blue and leaves out
      // the fourth byte.
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x, ++count)
          for (int c = 0; c < 3; ++c) sum[c] += src[(std::size_t{y} * sw + x) * 4 + (2 - c)];
      for (int c = 0; c < 3; ++c) out[(std::size_t{v} * tw + j) * 3 + c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  return out;
}

TEST(DownscaleToRgb, MatchesTheBoxFilterForManyRatios) {
  // Covers exact halves, fractional ratios, sizes close to the source and a very strong reduction.
  // In the last one a box holds 320 * 240 = 76800 pixels, whose sum of at most 19,584,000 still
  // fits 32 bits.
  struct Size {
    std::uint32_t sw, sh, tw, th;
  } sizes[] = {{3840, 216, 1920, 108}, {2560, 144, 1920, 108}, {1366, 77, 1280, 72}, {100, 100, 7, 3},
               {17, 5, 16, 4}, {640, 480, 2, 2}};
  for (const auto& s : sizes) {
    Bytes src(std::size_t{s.sw} * s.sh * 4);
    // Gives varied bytes that are the same in each run, so a mismatch can be reproduced.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    EXPECT_EQ(downscale_to_rgb(src, s.sw, s.sh, s.tw, s.th, true), reference_downscale(src, s.sw, s.sh, s.tw, s.th))
        << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th;
  }
}

TEST(DownscaleToRgb, SameSizeSwapsChannelsAndEmptySizesGiveZeros) {
  const Bytes bgra{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(downscale_to_rgb(bgra, 2, 1, 2, 1, true), (Bytes{3, 2, 1, 7, 6, 5}));
  EXPECT_EQ(downscale_to_rgb(bgra, 2, 1, 2, 1, false), (Bytes{1, 2, 3, 5, 6, 7}));
  // A source without width still gives the full target of 2 * 1 * 3 = 6 bytes.
  EXPECT_EQ(downscale_to_rgb(bgra, 0, 1, 2, 1, false), Bytes(6, 0));
  // A source shorter than its size leaves the missing rows black.
  EXPECT_EQ(downscale_to_rgb(bgra, 2, 2, 2, 2, false), (Bytes{1, 2, 3, 5, 6, 7, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace wl
