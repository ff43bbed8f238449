/*
 * Turns YUYV rows and MJPEG pictures into NV12 without row padding. YUYV is repacked directly, two
 * rows at a time; MJPEG is decoded to RGB first and then converted. Both report failure through
 * their return value.
 */
#include <turbojpeg.h>

#include "h264/nv12.h"
#include "platform/camera/camera.h"

namespace wl {

bool yuyv_to_nv12(const std::uint8_t* yuyv, std::size_t count, std::uint32_t pitch, std::uint32_t width,
                  std::uint32_t height, Bytes& out) {
  // NV12 shares one chroma pair among 2x2 pixels, so an odd last column or row is dropped.
  width &= ~1u;
  height &= ~1u;
  // The last row may end without its padding: 640x360 at pitch 1300 needs 1300 x 359 + 1280 =
  // 467980 bytes.
  if (width < 2 || height < 2 || pitch < width * 2 || count < std::size_t{pitch} * (height - 1) + width * 2) {
    return false;
  }
  out.resize(std::size_t{width} * height * 3 / 2);
  std::uint8_t* chroma = &out[std::size_t{width} * height];
  for (std::uint32_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = yuyv + std::size_t{y} * pitch;
    const std::uint8_t* bottom = top + pitch;
    std::uint8_t* luma_top = &out[std::size_t{y} * width];
    std::uint8_t* luma_bottom = luma_top + width;
    std::uint8_t* uv = chroma + std::size_t{y / 2} * width;
    for (std::uint32_t x = 0; x < width; x += 2) {
      const std::size_t at = std::size_t{x} * 2;
      luma_top[x] = top[at];
      luma_top[x + 1] = top[at + 2];
      luma_bottom[x] = bottom[at];
      luma_bottom[x + 1] = bottom[at + 2];
      // Adding 1 rounds halves up: 96 and 97 give 97.
      uv[x] = static_cast<std::uint8_t>((top[at + 1] + bottom[at + 1] + 1) / 2);
      uv[x + 1] = static_cast<std::uint8_t>((top[at + 3] + bottom[at + 3] + 1) / 2);
    }
  }
  return true;
}

bool mjpeg_to_nv12(const std::uint8_t* jpeg, std::size_t count, std::uint32_t width, std::uint32_t height,
                   Bytes& out) {
  if (count == 0 || width < 2 || height < 2) return false;
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return false;
  int w = 0;
  int h = 0;
  int subsampling = 0;
  int colourspace = 0;
  bool ok = tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(count), &w, &h, &subsampling,
                                &colourspace) == 0 &&
            static_cast<std::uint32_t>(w) == width && static_cast<std::uint32_t>(h) == height;
  // The picture is decoded here before out is written, so out may be the very buffer that holds
  // the JPEG.
  Bytes rgb;
  if (ok) {
    rgb.resize(std::size_t{width} * height * 3);
    ok = tjDecompress2(handle, jpeg, static_cast<unsigned long>(count), rgb.data(), w, 0, h, TJPF_RGB,
                       TJFLAG_FASTDCT) == 0;
  }
  tjDestroy(handle);
  if (ok) rgb_to_nv12(rgb, width, height, out);
  return ok;
}

}  // namespace wl
