#pragma once
// NV12 helpers of the camera paths: packing a picture with row padding tight, fitting a picture to the
// size being sent, choosing a camera's native format and reading one camera sample out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/camera/camera.h"

namespace wl {

// Tight h rows of w bytes from rows p bytes apart, then h / 2 chroma rows from offset p x h.
bool nv12_packen(std::span<const std::uint8_t> source, std::uint32_t pitch, std::uint32_t width,
                 std::uint32_t height, Bytes& out);

// Centre-cropped to the target's shape, then box-averaged (shrinking) or repeated (growing).
bool fit_nv12(std::span<const std::uint8_t> source, std::uint32_t source_width, std::uint32_t source_height,
              std::uint32_t target_width, std::uint32_t target_height, Bytes& out);

// A camera format's score for the wanted size and rate; the best native NV12 format wins.
std::int64_t native_format_score(const CameraFormat& format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t rate);
std::optional<CameraFormat> best_native_nv12(const std::vector<CameraFormat>& formats, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t rate);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Even sides of the current format; none below 2 x 2.
std::optional<PictureSize> current_frame_size(const std::optional<CameraFormat>& format);

// Tight NV12 of a sample of the expected size. None for a short buffer, another size, or a pitch that is
// narrower than the width or absurdly wide: the row padding is skipped, never taken into the picture.
std::optional<PictureSize> bild_holen(const CameraSample& sample, PictureSize expected, Bytes& out);

}  // namespace wl
