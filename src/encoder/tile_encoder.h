#pragma once
// The JPEG way of sending the screen: whole pictures when much changed, otherwise only the changed
// regions, found on a grid of 64 x 64 tiles against the previously sent picture.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/text.h"
#include "wire/wire_message.h"

namespace wl {

inline constexpr std::uint32_t kTileSize = 64;
inline constexpr float kWholePictureFraction = 0.6f;
inline constexpr std::size_t kWholePictureRectangles = 97;

// One video stream's state, owned by the video thread. Pictures are RGB, 3 bytes per pixel.
struct TileState {
  Bytes previous;
  std::uint32_t previous_width = 0;
  std::uint32_t previous_height = 0;
  std::uint8_t whole_quality = 0;
  std::uint8_t tile_quality = 0;

  // The next picture then goes out whole.
  void forget_previous() {
    previous.clear();
    previous_width = previous_height = 0;
  }
};

struct TileEncodeResult {
  std::optional<WireMessage> message;  // JpegPicture, TilePicture or none
  std::uint32_t count = 0;             // 1 for a whole picture, else the number of tiles
  std::uint64_t bytes = 0;             // JPEG bytes in the message
  float changed = 0;                   // fraction of the picture that changed
  bool whole = false;
};

TileEncodeResult encode_tiles(TileState& state, std::span<const std::uint8_t> rgb, std::uint32_t width,
                              std::uint32_t height);
TileEncodeResult encode_whole_picture(TileState& state, std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height);

// A changed rectangle in pixels.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
// The changed regions of `picture` against `previous` (same size): tiles merged into runs per tile row and
// runs of equal position stacked across rows; in the order the rows finish them.
std::vector<PixelRect> changed_rectangles(std::span<const std::uint8_t> picture,
                                          std::span<const std::uint8_t> previous, std::uint32_t width,
                                          std::uint32_t height);

// Box-filter scaling of a 4-byte-per-pixel picture (BGRA or RGBA) to RGB of the target size.
Bytes downscale_to_rgb(std::span<const std::uint8_t> source, std::uint32_t source_width,
                       std::uint32_t source_height, std::uint32_t target_width, std::uint32_t target_height,
                       bool bgra);
// The same into a reused buffer.
void downscale_to_rgb_into(std::span<const std::uint8_t> source, std::uint32_t source_width,
                           std::uint32_t source_height, std::uint32_t target_width, std::uint32_t target_height,
                           bool bgra, Bytes& out);

}  // namespace wl
