/*
 * Turns camera buffers into tight NV12 pictures of a wanted size and ranks the formats a camera
 * offers. A sample is first checked against the expected size and copied without its row padding;
 * the tight result can then be cropped and scaled. Scaling works out source ranges per target row
 * and column once, then averages over them for the luma plane and again, at half size, for the
 * interleaved chroma plane.
 */
#include "meetcam/nv12_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wl {

namespace {

// A pitch beyond this many bytes per row is no camera's layout but a broken buffer.
constexpr std::uint32_t kLargestPadding = 4096;

// Half-open range of source rows or columns: `last` is not included.
struct Box {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Splits the crop into one range per target pixel. Shrinking 1280 to 640 gives ranges of two:
// {0,2}, {2,4}. Growing 320 to 640 would give empty ones, so each is widened to at least one:
// {0,1}, {0,1}, {1,2}, {1,2}, which repeats pixels. The upper bound keeps the last range inside
// the crop.
std::vector<Box> boxes(std::uint32_t origin, std::uint32_t crop, std::uint32_t target) {
  std::vector<Box> result(target);
  for (std::uint32_t t = 0; t < target; ++t) {
    const auto first = static_cast<std::uint32_t>(origin + std::uint64_t{crop} * t / target);
    const auto next = static_cast<std::uint32_t>(origin + std::uint64_t{crop} * (t + 1) / target);
    result[t] = {first, std::min(std::max(first + 1, next), origin + crop)};
  }
  return result;
}

// Averages `samples` interleaved components per sample (1 for luma, 2 for chroma) over boxes.
void fit_plane(const std::uint8_t* source, std::uint32_t source_pitch, const std::vector<Box>& rows,
               const std::vector<Box>& columns, unsigned samples, std::uint8_t* target, std::uint32_t target_pitch) {
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::uint8_t* out = target + y * target_pitch;
    for (std::size_t x = 0; x < columns.size(); ++x) {
      for (unsigned component = 0; component < samples; ++component) {
        std::uint64_t sum = 0;
        for (std::uint32_t r = rows[y].first; r < rows[y].last; ++r) {
          const std::uint8_t* row = source + std::size_t{r} * source_pitch;
          for (std::uint32_t c = columns[x].first; c < columns[x].last; ++c) sum += row[c * samples + component];
        }
        // Not zero, since each range holds at least one row or column.
        const std::uint64_t count =
            std::uint64_t{rows[y].last - rows[y].first} * (columns[x].last - columns[x].first);
        out[x * samples + component] = static_cast<std::uint8_t>(sum / count);
      }
    }
  }
}

// Clamps to 2..limit and rounds down to even, as a chroma pair covers 2 x 2 luma pixels. Callers
// pass a limit of at least 2, so the result is not 0.
std::uint32_t even_crop(std::uint64_t side, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(side, 2), limit)) & ~1u;
}

}  // namespace

// The buffer must hold all rows at full pitch, the last one's padding included. For 640 x 360 at
// pitch 704 that is 704 x 540 = 380,160 bytes in and 345,600 out. On false, `out` is left as it
// was.
bool nv12_packen(std::span<const std::uint8_t> source, std::uint32_t pitch, std::uint32_t width,
                 std::uint32_t height, Bytes& out) {
  if (width == 0 || pitch < width || source.size() < std::uint64_t{pitch} * (height + height / 2)) return false;
  out.resize(std::size_t{width} * (height + height / 2));
  for (std::uint32_t row = 0; row < height + height / 2; ++row) {
    std::memcpy(&out[std::size_t{row} * width], &source[std::size_t{row} * pitch], width);
  }
  return true;
}

bool fit_nv12(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw,
              std::uint32_t th, Bytes& out) {
  if (sw < 2 || sh < 2 || tw < 2 || th < 2 || source.size() < std::uint64_t{sw} * sh * 3 / 2) return false;
  std::uint64_t cw = sw;
  std::uint64_t ch = sh;
  // Compares the shapes by cross-multiplying, without fractions. A wider source loses columns, any
  // other loses rows: 640 x 480 for 640 x 360 gives 230,400 against 307,200, so the height is cut
  // to 360.
  if (std::uint64_t{sw} * th > std::uint64_t{sh} * tw) {
    cw = std::uint64_t{sh} * tw / th;
  } else {
    ch = std::uint64_t{sw} * th / tw;
  }
  const std::uint32_t crop_w = even_crop(cw, sw);
  const std::uint32_t crop_h = even_crop(ch, sh);
  // Even offsets keep the halved chroma offsets on the same picture area. In the 640 x 480 example
  // luma starts at row 60 and chroma at row 30.
  const std::uint32_t x0 = ((sw - crop_w) / 2) & ~1u;
  const std::uint32_t y0 = ((sh - crop_h) / 2) & ~1u;
  out.assign(std::size_t{tw} * th * 3 / 2, 0);
  fit_plane(source.data(), sw, boxes(y0, crop_h, th), boxes(x0, crop_w, tw), 1, out.data(), tw);
  // Chroma has half the columns but two bytes in each, so its pitch in bytes equals that of luma.
  fit_plane(source.data() + std::size_t{sw} * sh, sw, boxes(y0 / 2, crop_h / 2, th / 2),
            boxes(x0 / 2, crop_w / 2, tw / 2), 2, out.data() + std::size_t{tw} * th, tw);
  return true;
}

// Shape counts most, then covering the wanted size; area and rate difference are small deductions.
// For 640 x 360 at 30 fps, the same format scores 6,000,000 - 2,304 = 5,997,696, and 1280 x 720 at
// 30 fps gets 5,990,784. At 15 fps, 640 x 360 loses 15,000 more and falls behind the larger one.
// The format's height must not be 0.
std::int64_t native_format_score(const CameraFormat& format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t rate) {
  const double aspect = static_cast<double>(width) / std::max<std::uint32_t>(height, 1);
  const double wanted_rate = std::max<std::uint32_t>(rate, 1);
  const double actual_rate = format.rate_denominator == 0
                                 ? 30.0
                                 : static_cast<double>(format.rate_numerator) / format.rate_denominator;
  const double shape = static_cast<double>(format.width) / format.height;
  std::int64_t score = 0;
  if (std::abs(shape - aspect) < 0.02) score += 4'000'000;
  if (format.width >= width && format.height >= height) score += 2'000'000;
  score -= static_cast<std::int64_t>(std::uint64_t{format.width} * format.height / 100);
  score -= static_cast<std::int64_t>(std::abs(actual_rate - wanted_rate) * 1000);
  return score;
}

std::optional<CameraFormat> best_native_nv12(const std::vector<CameraFormat>& formats, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t rate) {
  std::optional<CameraFormat> best;
  std::int64_t best_score = 0;
  for (std::size_t i = 0; i < formats.size() && i < 64; ++i) {
    const CameraFormat& format = formats[i];
    if (format.pixels != CameraPixels::Nv12 || format.width < 2 || format.height < 2) continue;
    const std::int64_t score = native_format_score(format, width, height, rate);
    // Scores can be negative, so the first candidate is taken whatever its score; on a tie the
    // earlier format stays.
    if (!best || score > best_score) {
      best = format;
      best_score = score;
    }
  }
  return best;
}

std::optional<PictureSize> current_frame_size(const std::optional<CameraFormat>& format) {
  if (!format || format->width < 2 || format->height < 2) return std::nullopt;
  return PictureSize{format->width & ~1u, format->height & ~1u};
}

// Odd sample sides are rounded down before comparing, so 641 x 361 passes for 640 x 360. After a
// rejection `out` is empty and holds no earlier picture.
std::optional<PictureSize> bild_holen(const CameraSample& sample, PictureSize expected, Bytes& out) {
  out.clear();
  if (expected.width < 2 || expected.height < 2) return std::nullopt;
  if ((sample.width & ~1u) != expected.width || (sample.height & ~1u) != expected.height) return std::nullopt;
  if (sample.pitch < expected.width || sample.pitch > expected.width + kLargestPadding) return std::nullopt;
  if (!nv12_packen(sample.bytes, sample.pitch, expected.width, expected.height, out)) return std::nullopt;
  return expected;
}

}  // namespace wl
