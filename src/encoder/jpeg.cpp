#include "encoder/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>

namespace wl {

namespace {

constexpr std::uint32_t kLargestSide = 65535;

// One compressor per thread, made on first use.
struct TurboHandles {
  tjhandle compressor = nullptr;
  unsigned char* buffer = nullptr;  // the compressor's output, reused and grown by the library
  unsigned long capacity = 0;
  ~TurboHandles() {
    if (buffer) tjFree(buffer);
    if (compressor) tjDestroy(compressor);
  }
};

TurboHandles& handles() {
  thread_local TurboHandles turbo;
  return turbo;
}

}  // namespace

std::optional<Bytes> encode_full_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height, int quality) {
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return std::nullopt;
  if (rgb.size() != std::size_t{width} * height * 3) return std::nullopt;
  TurboHandles& turbo = handles();
  if (!turbo.compressor && !(turbo.compressor = tjInitCompress())) return std::nullopt;
  if (!turbo.buffer) {
    // A first guess of one eighth of the input; the library grows it when a picture needs more.
    turbo.capacity = static_cast<unsigned long>(rgb.size() / 8 + 512);
    turbo.buffer = tjAlloc(static_cast<int>(turbo.capacity));
    if (!turbo.buffer) return std::nullopt;
  }
  unsigned long size = turbo.capacity;
  const int rc = tjCompress2(turbo.compressor, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                             TJPF_RGB, &turbo.buffer, &size, TJSAMP_420, std::clamp(quality, 1, 100), 0);
  if (rc != 0) return std::nullopt;
  turbo.capacity = std::max(turbo.capacity, size);
  return Bytes(turbo.buffer, turbo.buffer + size);
}

}  // namespace wl
