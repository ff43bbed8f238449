/*
 * Compresses RGB pictures with a compressor and an output buffer that belong to the calling
 * thread, so concurrent calls share neither and need no lock. Each call checks the size, grows the
 * buffer to the worst case if needed, compresses into it and returns a copy of the bytes used.
 */
#include "encoder/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>

namespace wl {

namespace {

constexpr std::uint32_t kLargestSide = 65535;

// One compressor per thread, made on first use.
struct TurboHandles {
  tjhandle compressor = nullptr;
  unsigned char* buffer = nullptr;  // the compressor's output, reused between pictures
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
                                      std::uint32_t height, int quality, ChromaSampling sampling) {
  const int subsampling = sampling == ChromaSampling::Full ? TJSAMP_444 : TJSAMP_420;
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return std::nullopt;
  // The codec gets only a pointer, so a shorter span would be read past its end.
  if (rgb.size() != std::size_t{width} * height * 3) return std::nullopt;
  TurboHandles& turbo = handles();
  if (!turbo.compressor && !(turbo.compressor = tjInitCompress())) return std::nullopt;
  // The worst case for this size, kept and grown only for larger pictures, so the codec never reallocates.
  const unsigned long worst = tjBufSize(static_cast<int>(width), static_cast<int>(height), subsampling);
  // tjBufSize reports failure as -1 in an unsigned type, and tjAlloc takes an int.
  if (worst == static_cast<unsigned long>(-1) || worst > static_cast<unsigned long>(INT_MAX)) return std::nullopt;
  if (turbo.capacity < worst) {
    if (turbo.buffer) tjFree(turbo.buffer);
    turbo.buffer = tjAlloc(static_cast<int>(worst));
    // Capacity 0 after a failed allocation makes the next call try again.
    turbo.capacity = turbo.buffer ? worst : 0;
    if (!turbo.buffer) return std::nullopt;
  }
  // Goes in as the buffer's capacity and comes back as the JPEG's length.
  unsigned long size = turbo.capacity;
  const int rc = tjCompress2(turbo.compressor, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                             TJPF_RGB, &turbo.buffer, &size, subsampling, std::clamp(quality, 1, 100),
                             TJFLAG_NOREALLOC);
  if (rc != 0) return std::nullopt;
  return Bytes(turbo.buffer, turbo.buffer + size);
}

}  // namespace wl
