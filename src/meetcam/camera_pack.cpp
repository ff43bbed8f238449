/*
 * Crops the source around its centre to the target's shape, then averages a box of source pixels
 * for each target pixel and hands the result to the NV12 conversion. Row and column boxes are
 * worked out once per picture; `average_row` combines one row box with all column boxes.
 */
#include "meetcam/camera_pack.h"

#include <algorithm>
#include <vector>

#include "h264/nv12.h"

namespace wl {

namespace {

// The source range [first, last) behind one target row or column.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

struct Crop {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

constexpr std::uint32_t kSmallestCrop = 3;
constexpr std::uint32_t kCropFloor = 2;

// A computed side of 0, 1 or 2 becomes 2, but never exceeds the source: a side of one pixel stays
// 1.
std::uint32_t cropped_side(std::uint64_t scaled, std::uint32_t limit) {
  const auto side = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, limit));
  return std::min(side < kSmallestCrop ? kCropFloor : side, limit);
}

Crop centre_crop(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
  Crop crop{0, 0, w, h};
  // Cross-multiplying compares the aspect ratios without division. For 640 x 480 to 640 x 360,
  // 230,400 is not above 307,200, so the height is cut to 360 and y0 becomes 60.
  if (std::uint64_t{th} * w > std::uint64_t{tw} * h) {
    crop.width = cropped_side(std::uint64_t{tw} * h / th, w);
  } else {
    crop.height = cropped_side(std::uint64_t{th} * w / tw, h);
  }
  crop.x0 = (w - crop.width) / 2;
  crop.y0 = (h - crop.height) / 2;
  return crop;
}

std::vector<Span> box_spans(std::uint32_t origin, std::uint32_t crop, std::uint32_t limit, std::uint32_t target) {
  std::vector<Span> spans(target);
  for (std::uint32_t t = 0; t < target; ++t) {
    const auto first = static_cast<std::uint32_t>(origin + std::uint64_t{crop} * t / target);
    const auto next = static_cast<std::uint32_t>(origin + std::uint64_t{crop} * (t + 1) / target);
    // Boxes join without gaps when shrinking: 5 pixels to 3 give [0,1), [1,3), [3,5). When
    // enlarging, the minimum length of one repeats pixels: 2 to 4 give [0,1), [0,1), [1,2), [1,2).
    spans[t] = {first, std::min(std::max(next, first + 1), limit)};
  }
  return spans;
}

void average_row(std::span<const std::uint8_t> rgb, std::uint32_t width, Span rows, const std::vector<Span>& columns,
                 std::uint8_t* target) {
  for (const Span column : columns) {
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint32_t y = rows.first; y < rows.last; ++y) {
      // Rows are `width` pixels apart, the full source width, not the cropped one.
      const std::uint8_t* p = &rgb[(std::size_t{y} * width + column.first) * 3];
      for (std::uint32_t x = column.first; x < column.last; ++x, p += 3) {
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      }
    }
    const std::uint64_t count = std::uint64_t{rows.last > rows.first ? rows.last - rows.first : 0} *
                                (column.last > column.first ? column.last - column.first : 0);
    for (int c = 0; c < 3; ++c) *target++ = count == 0 ? 0 : static_cast<std::uint8_t>(sum[c] / count);
  }
}

}  // namespace

bool pack_camera_frame(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                       std::uint32_t target_width, std::uint32_t target_height, Bytes& out) {
  if (target_width < 2 || target_height < 2 || width == 0 || height == 0) return false;
  // average_row indexes `rgb` without checks of its own and relies on this one.
  if (rgb.size() < std::uint64_t{width} * height * 3) return false;
  const Crop crop = centre_crop(width, height, target_width, target_height);
  const auto rows = box_spans(crop.y0, crop.height, height, target_height);
  const auto columns = box_spans(crop.x0, crop.width, width, target_width);
  Bytes scaled(std::size_t{target_width} * target_height * 3);
  for (std::uint32_t t = 0; t < target_height; ++t) {
    average_row(rgb, width, rows[t], columns, &scaled[std::size_t{t} * target_width * 3]);
  }
  rgb_to_nv12(scaled, target_width, target_height, out);
  return true;
}

}  // namespace wl
