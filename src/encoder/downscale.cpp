#include <algorithm>

#include "encoder/tile_encoder.h"

namespace wl {

namespace {

struct Span {
  std::uint32_t first, end;
};

// Source range [first, end) of every target position along one axis.
std::vector<Span> box_ranges(std::uint32_t source, std::uint32_t target) {
  std::vector<Span> ranges(target);
  for (std::uint32_t j = 0; j < target; ++j) {
    const auto x0 = static_cast<std::uint32_t>(std::uint64_t{j} * source / target);
    const auto x1 = static_cast<std::uint32_t>(std::uint64_t{j + 1} * source / target);
    ranges[j] = {x0, std::min(std::max(x0 + 1, x1), source)};
  }
  return ranges;
}

void same_size(std::span<const std::uint8_t> source, std::size_t pixels, int red, int blue, std::uint8_t* out) {
  pixels = std::min(pixels, source.size() / 4);
  const std::uint8_t* s = source.data();
  for (std::size_t p = 0; p < pixels; ++p) {
    out[3 * p] = s[4 * p + red];
    out[3 * p + 1] = s[4 * p + 1];
    out[3 * p + 2] = s[4 * p + blue];
  }
}

// Exact halving, the common case of a 4K screen sent at 1080p: every box is 2 x 2 pixels.
void halve(const std::uint8_t* __restrict source, std::uint32_t sw, std::uint32_t tw, std::uint32_t th, int red,
           int blue, std::uint8_t* __restrict out) {
  const std::size_t stride = std::size_t{sw} * 4;
  for (std::uint32_t v = 0; v < th; ++v) {
    const std::uint8_t* a = source + 2 * v * stride;
    const std::uint8_t* b = a + stride;
    std::uint8_t* target = out + std::size_t{v} * tw * 3;
    for (std::uint32_t j = 0; j < tw; ++j) {
      const std::size_t p = 8 * std::size_t{j};
      target[3 * j] = static_cast<std::uint8_t>((a[p + red] + a[p + 4 + red] + b[p + red] + b[p + 4 + red]) >> 2);
      target[3 * j + 1] = static_cast<std::uint8_t>((a[p + 1] + a[p + 5] + b[p + 1] + b[p + 5]) >> 2);
      target[3 * j + 2] = static_cast<std::uint8_t>((a[p + blue] + a[p + 4 + blue] + b[p + blue] + b[p + 4 + blue]) >> 2);
    }
  }
}

void add_row(const std::uint8_t* __restrict row, std::size_t length, std::uint32_t* __restrict sums) {
  for (std::size_t i = 0; i < length; ++i) sums[i] += row[i];
}

// Exact integer division of box sums (each below count * 256) by the box's pixel count, by one multiply:
// floor(n / d) = (n * m) >> 32 with m = floor(2^32 / d) + 1 holds for n * d < 2^32.
class Divider {
 public:
  explicit Divider(std::uint32_t d) : d_(d), m_((std::uint64_t{1} << 32) / d + 1), exact_(std::uint64_t{d} * d * 256 < (std::uint64_t{1} << 32)) {}
  std::uint32_t operator()(std::uint32_t n) const {
    return exact_ ? static_cast<std::uint32_t>((std::uint64_t{n} * m_) >> 32) : n / d_;
  }

 private:
  std::uint32_t d_;
  std::uint64_t m_;
  bool exact_;
};

}  // namespace

void downscale_to_rgb_into(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh,
                           std::uint32_t tw, std::uint32_t th, bool bgra, Bytes& out) {
  out.assign(std::size_t{tw} * th * 3, 0);
  if (sw == 0 || sh == 0 || tw == 0 || th == 0) return;
  const int red = bgra ? 2 : 0;
  const int blue = bgra ? 0 : 2;
  if (sw == tw && sh == th) {
    same_size(source, std::size_t{tw} * th, red, blue, out.data());
    return;
  }
  if (sw == 2 * tw && sh == 2 * th && source.size() >= std::size_t{sw} * sh * 4) {
    halve(source.data(), sw, tw, th, red, blue, out.data());
    return;
  }
  const std::vector<Span> columns = box_ranges(sw, tw);
  const std::vector<Span> rows = box_ranges(sh, th);
  const std::size_t stride = std::size_t{sw} * 4;
  // Per target row: the box's source rows summed per byte (a loop the compiler vectorises), then each
  // target pixel sums its columns of that and divides by the pixels it covered.
  std::vector<std::uint32_t> column_sums(stride);
  // One divider per target column, made again only when the number of summed rows changes.
  std::vector<Divider> dividers;
  std::uint32_t dividers_rows = 0;
  for (std::uint32_t v = 0; v < th; ++v) {
    std::fill(column_sums.begin(), column_sums.end(), 0);
    std::uint32_t rows_summed = 0;
    for (std::uint32_t y = rows[v].first; y < rows[v].end; ++y) {
      // A row that would end past the source stops this box.
      if ((y + 1) * stride > source.size()) break;
      add_row(source.data() + y * stride, stride, column_sums.data());
      ++rows_summed;
    }
    if (dividers.empty() || dividers_rows != rows_summed) {
      dividers.clear();
      for (std::uint32_t j = 0; j < tw; ++j)
        dividers.emplace_back(std::max<std::uint32_t>((columns[j].end - columns[j].first) * rows_summed, 1));
      dividers_rows = rows_summed;
    }
    std::uint8_t* target = out.data() + std::size_t{v} * tw * 3;
    for (std::uint32_t j = 0; j < tw; ++j) {
      std::uint32_t r = 0, g = 0, b = 0;
      for (std::uint32_t x = columns[j].first; x < columns[j].end; ++x) {
        r += column_sums[4 * x + red];
        g += column_sums[4 * x + 1];
        b += column_sums[4 * x + blue];
      }
      const Divider& divide = dividers[j];
      target[3 * j] = static_cast<std::uint8_t>(divide(r));
      target[3 * j + 1] = static_cast<std::uint8_t>(divide(g));
      target[3 * j + 2] = static_cast<std::uint8_t>(divide(b));
    }
  }
}

Bytes downscale_to_rgb(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw,
                       std::uint32_t th, bool bgra) {
  Bytes out;
  downscale_to_rgb_into(source, sw, sh, tw, th, bgra, out);
  return out;
}

}  // namespace wl
