/*
 * Turns JPEG data into pixels with TurboJPEG, using a decompressor that lives for one call and is
 * freed on every return. The header is read first so that the sides are checked before memory is
 * taken for them.
 */
#include "viewer/jpeg_decode.h"

#include <turbojpeg.h>

#include <memory>

namespace wl {

namespace {

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg, int pixel_format, int pixel_size) {
  if (jpeg.empty()) return std::nullopt;
  std::unique_ptr<void, TjFree> handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) return std::nullopt;
  // Limits the allocation below: the largest accepted picture, 16384 x 16384 at 4 bytes, needs 1
  // GiB.
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxJpegSide ||
      static_cast<std::uint32_t>(height) > kMaxJpegSide)
    return std::nullopt;
  DecodedJpeg out{Bytes(static_cast<std::size_t>(width) * height * pixel_size), static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(height)};
  // Pitch 0 means rows without padding, which the buffer size above and the row arithmetic in
  // draw_tile rely on.
  if (tjDecompress2(handle.get(), data, size, out.pixels.data(), width, 0, height, pixel_format, TJFLAG_ACCURATEDCT) != 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<DecodedJpeg> decode_jpeg_rgba(std::span<const std::uint8_t> jpeg) { return decode_jpeg(jpeg, TJPF_RGBA, 4); }

std::optional<DecodedJpeg> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg) { return decode_jpeg(jpeg, TJPF_RGB, 3); }

}  // namespace wl
