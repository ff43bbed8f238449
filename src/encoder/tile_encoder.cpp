/*
 * Encodes a picture as one whole JPEG or as JPEGs of its changed rectangles. encode_tiles compares
 * it with the picture kept in TileState: changed flags of a tile row become horizontal runs, runs
 * at the same position grow downwards into rectangles, and these are cut out and compressed. A new
 * size, a large changed area or many rectangles lead to the whole picture instead. When no message
 * results, the kept picture stays, so the next call compares with the same one.
 */
#include "encoder/tile_encoder.h"

#include <algorithm>
#include <cstring>

#include "encoder/jpeg.h"

namespace wl {

namespace {

struct TileRect {  // in tile units
  std::uint32_t x, y, w, h;
};

// Changed flags of one tile row, compared pixel row by pixel row; a tile found changed is not compared again.
void mark_changed_tiles(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> previous,
                        std::uint32_t width, std::uint32_t height, std::uint32_t tile_row,
                        std::vector<char>& changed) {
  // The caller sizes the vector to the number of tile columns; it is the only source of that count
  // here.
  const std::uint32_t cols = static_cast<std::uint32_t>(changed.size());
  std::fill(changed.begin(), changed.end(), 0);
  const std::size_t stride = std::size_t{width} * 3;
  const std::uint32_t top = tile_row * kTileSize;
  const std::uint32_t bottom = std::min(top + kTileSize, height);
  // Counts down to 0 so the loop ends early once every tile of the row is known to have changed.
  std::uint32_t unchanged = cols;
  for (std::uint32_t y = top; y < bottom && unchanged > 0; ++y) {
    const std::uint8_t* a = picture.data() + y * stride;
    const std::uint8_t* b = previous.data() + y * stride;
    for (std::uint32_t tx = 0; tx < cols; ++tx) {
      if (changed[tx]) continue;
      const std::size_t left = std::size_t{tx} * kTileSize * 3;
      // The last column may be narrower: at width 100, tile 1 starts at pixel 64 and compares 36
      // pixels, 108 bytes.
      const std::size_t length = std::size_t{std::min(kTileSize, width - tx * kTileSize)} * 3;
      if (std::memcmp(a + left, b + left, length) != 0) {
        changed[tx] = 1;
        --unchanged;
      }
    }
  }
}

std::vector<TileRect> merge_tile_runs(std::span<const std::uint8_t> picture, std::span<const std::uint8_t> previous,
                                      std::uint32_t width, std::uint32_t height) {
  // Rectangles in "open" reach down to the previous tile row and may still grow, those in "next"
  // reach the current row, and those in "finished" can't grow any more.
  std::vector<TileRect> finished, open, next;
  if (width == 0 || height == 0) return finished;
  // Rounded up so partial tiles at the edges count: 1920 x 1080 gives 30 columns and 17 rows.
  const std::uint32_t cols = (width + kTileSize - 1) / kTileSize;
  const std::uint32_t rows = (height + kTileSize - 1) / kTileSize;
  std::vector<char> changed(cols);
  for (std::uint32_t ty = 0; ty < rows; ++ty) {
    mark_changed_tiles(picture, previous, width, height, ty, changed);
    next.clear();
    for (std::uint32_t tx = 0; tx < cols;) {
      if (!changed[tx]) {
        ++tx;
        continue;
      }
      const std::uint32_t start = tx;
      while (tx < cols && changed[tx]) ++tx;
      const std::uint32_t length = tx - start;
      // Start and length must both match, or the result would not be a rectangle: a run of tiles 2
      // to 4 below one of 2 to 5 starts a new one.
      auto above = std::find_if(open.begin(), open.end(), [&](const TileRect& r) {
        return r.x == start && r.w == length && r.y + r.h == ty;
      });
      if (above != open.end()) {
        TileRect grown = *above;
        open.erase(above);
        ++grown.h;
        next.push_back(grown);
      } else {
        next.push_back({start, ty, length, 1});
      }
    }
    // What is left in "open" met no equal run in this row and is complete.
    finished.insert(finished.end(), open.begin(), open.end());
    std::swap(open, next);
  }
  // Rectangles that touch the last tile row are still open when the loop ends.
  finished.insert(finished.end(), open.begin(), open.end());
  return finished;
}

}  // namespace

std::vector<PixelRect> changed_rectangles(std::span<const std::uint8_t> picture,
                                          std::span<const std::uint8_t> previous, std::uint32_t width,
                                          std::uint32_t height) {
  std::vector<PixelRect> out;
  const std::size_t needed = std::size_t{width} * height * 3;
  if (picture.size() < needed || previous.size() < needed) return out;
  for (const TileRect& r : merge_tile_runs(picture, previous, width, height)) {
    const std::uint32_t x = r.x * kTileSize, y = r.y * kTileSize;
    // Cuts the rectangle at the picture's edge: at height 1080, tile row 16 starts at 1024 and
    // keeps 56 of its 64 pixels.
    const std::uint32_t w = x < width ? std::min(r.w * kTileSize, width - x) : 0;
    const std::uint32_t h = y < height ? std::min(r.h * kTileSize, height - y) : 0;
    if (w > 0 && h > 0) out.push_back({x, y, w, h});
  }
  return out;
}

TileEncodeResult encode_whole_picture(TileState& state, std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height) {
  auto jpeg = encode_full_jpeg(rgb, width, height, state.whole_quality);
  if (!jpeg) return {};
  // Stored only after the compression succeeded, so a failure leaves the state as it was.
  state.previous.assign(rgb.begin(), rgb.end());
  state.previous_width = width;
  state.previous_height = height;
  TileEncodeResult result;
  result.count = 1;
  // Must be read before the JPEG is moved into the message below.
  result.bytes = jpeg->size();
  result.changed = 1.0f;
  result.whole = true;
  result.message = WireMessage{wire::JpegPicture{width, height, std::move(*jpeg)}};
  return result;
}

TileEncodeResult encode_tiles(TileState& state, std::span<const std::uint8_t> rgb, std::uint32_t width,
                              std::uint32_t height) {
  // The comparison below needs both pictures in the same size. The first picture, and one after
  // forget_previous, differ from the stored size 0 and also go out whole.
  if (width != state.previous_width || height != state.previous_height || rgb.size() != state.previous.size()) {
    return encode_whole_picture(state, rgb, width, height);
  }
  const std::vector<PixelRect> rects = changed_rectangles(rgb, state.previous, width, height);
  if (rects.empty()) return {};
  // The rectangles don't overlap, so their sum is the changed area. It counts whole tiles: one
  // changed pixel in a full tile adds 4096.
  std::uint64_t area = 0;
  for (const auto& r : rects) area += std::uint64_t{r.width} * r.height;
  const float fraction =
      static_cast<float>(area) / static_cast<float>(std::max<std::uint64_t>(std::uint64_t{width} * height, 1));
  if (fraction > kWholePictureFraction || rects.size() >= kWholePictureRectangles) {
    TileEncodeResult whole = encode_whole_picture(state, rgb, width, height);
    // Replaces the 1.0 set by encode_whole_picture with the measured share.
    whole.changed = fraction;
    return whole;
  }
  wire::TilePicture tiles{width, height, {}};
  std::uint64_t bytes = 0;
  Bytes block;
  const std::size_t stride = std::size_t{width} * 3;
  for (const auto& r : rects) {
    block.clear();
    for (std::uint32_t row = r.y; row < r.y + r.height; ++row) {
      // encode_full_jpeg expects rows packed without gaps, so each row's part is copied out of the
      // wider picture.
      const std::size_t start = row * stride + std::size_t{r.x} * 3;
      if (start + std::size_t{r.width} * 3 > rgb.size()) break;
      block.insert(block.end(), rgb.begin() + start, rgb.begin() + start + std::size_t{r.width} * 3);
    }
    // Derived from the bytes really copied, so that size and height agree in encode_full_jpeg's
    // check.
    const std::uint32_t rows = static_cast<std::uint32_t>(block.size() / (std::size_t{r.width} * 3));
    auto jpeg = encode_full_jpeg(block, r.width, rows, state.tile_quality);
    if (!jpeg) continue;
    bytes += jpeg->size();
    tiles.tiles.push_back(wire::Tile{r.x, r.y, r.width, rows, std::move(*jpeg)});
  }
  if (tiles.tiles.empty()) return {};
  // Width and height need no update: the check at the top made sure they are equal.
  state.previous.assign(rgb.begin(), rgb.end());
  TileEncodeResult result;
  result.count = static_cast<std::uint32_t>(tiles.tiles.size());
  result.bytes = bytes;
  result.changed = fraction;
  result.whole = false;
  result.message = WireMessage{std::move(tiles)};
  return result;
}

}  // namespace wl
