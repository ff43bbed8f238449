/*
 * Converts packed RGB or four-byte pixels to NV12, and NV12 or planar YUV 4:2:0 back to RGBA, in
 * integer arithmetic with 8 fractional bits. The public functions at the end walk the picture row
 * by row. The row helpers they call let an SSSE3 loop do as many whole blocks as fit, take back
 * the count of pixels or pairs done, and let a scalar loop finish from there. Both loops must
 * therefore give identical bytes, or a seam would show near the right edge. State that outlives a
 * call is limited to the CPU check and a per-thread row buffer.
 */
#include "h264/nv12.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// Lets a single function use SSSE3 while the rest is built for the plain x86-64 baseline. Such a
// function may run only after kHaveSsse3 has been tested; on a CPU without SSSE3 it would stop
// with an illegal instruction.
#define WL_SSSE3 __attribute__((target("ssse3")))
#endif

namespace wl {
namespace {

// Luma ends up in 16..235: black gives 128 >> 8 = 0, plus 16; white gives 220 * 255 + 128 = 56228,
// >> 8 = 219, plus 16 = 235. The 128 rounds to nearest.
void luma_row_scalar(const std::uint8_t* __restrict rgb, std::uint32_t width, std::uint8_t* __restrict y) {
  for (std::uint32_t j = 0; j < width; ++j) {
    const std::uint16_t r = rgb[3 * j], g = rgb[3 * j + 1], b = rgb[3 * j + 2];
    // The sum stays below 65536, so 16-bit lanes with a logical shift give the exact result.
    const std::uint16_t sum = static_cast<std::uint16_t>(66 * r + 129 * g + 25 * b + 128);
    y[j] = static_cast<std::uint8_t>((sum >> 8) + 16);
  }
}

// One U, V pair for each 2 x 2 block, taken from two neighbouring RGB rows. The coefficients of
// each sum add up to zero, so grey gives exactly 128. Pure blue gives U = (112 * 255 + 128) >> 8 =
// 112, plus 128 = 240, the upper end of the 16..240 range.
void chroma_row_scalar(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint32_t pairs,
                std::uint8_t* __restrict uv) {
  for (std::uint32_t j = 0; j < pairs; ++j) {
    // A pair covers two pixels of three bytes, hence 6 bytes per step and an offset of 3 to the
    // right-hand pixel.
    const std::uint32_t p = 6 * j;
    // The average is cut off, not rounded; block_average has to do the same to match.
    const std::int16_t r = static_cast<std::int16_t>((top[p] + top[p + 3] + bottom[p] + bottom[p + 3]) >> 2);
    const std::int16_t g =
        static_cast<std::int16_t>((top[p + 1] + top[p + 4] + bottom[p + 1] + bottom[p + 4]) >> 2);
    const std::int16_t b =
        static_cast<std::int16_t>((top[p + 2] + top[p + 5] + bottom[p + 2] + bottom[p + 5]) >> 2);
    // |sums| stay below 2^15: 16-bit lanes with an arithmetic shift.
    const std::int16_t u = static_cast<std::int16_t>(-38 * r - 74 * g + 112 * b + 128);
    const std::int16_t v = static_cast<std::int16_t>(112 * r - 94 * g - 18 * b + 128);
    uv[2 * j] = static_cast<std::uint8_t>((u >> 8) + 128);
    uv[2 * j + 1] = static_cast<std::uint8_t>((v >> 8) + 128);
  }
}


#if defined(__x86_64__)
// SSSE3 versions of the row loops. They compute exactly the scalar formulas: the luma sum in 16-bit lanes,
// the chroma sums in 16-bit lanes, the RGB terms as 32-bit pairs through madd.
struct Deinterleave {
  // Shuffle masks that pull one channel of 16 pixels out of 48 packed bytes held in three
  // registers.
  std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> mask{};  // [channel][block][byte]
  constexpr Deinterleave() {
    for (int ch = 0; ch < 3; ++ch)
      for (int block = 0; block < 3; ++block)
        for (int i = 0; i < 16; ++i) {
          // Channel ch of pixel i is byte 3 * i + ch of the 48. Green of pixel 5 is byte 16, so
          // block 1 takes it from its index 0, while blocks 0 and 2 get 0x80, for which the
          // shuffle writes zero.
          const int source = 3 * i + ch - 16 * block;
          mask[ch][block][i] = (source >= 0 && source < 16) ? static_cast<std::uint8_t>(source) : 0x80;
        }
  }
};
constexpr Deinterleave kDeinterleave;

WL_SSSE3 inline __m128i channel_of(const __m128i block[3], int ch) {
  __m128i out = _mm_setzero_si128();
  for (int b = 0; b < 3; ++b) {
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[ch][b].data()));
    // For each output byte exactly one of the three blocks supplies a value and the other two
    // supply zero, so OR merges them.
    out = _mm_or_si128(out, _mm_shuffle_epi8(block[b], mask));
  }
  return out;
}

// Reads exactly 48 bytes, the 16 pixels it returns, so a caller with 16 pixels left in the row
// never reads past its end.
WL_SSSE3 inline void load_rgb16(const std::uint8_t* rgb, __m128i& r, __m128i& g, __m128i& b) {
  const __m128i block[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32))};
  r = channel_of(block, 0);
  g = channel_of(block, 1);
  b = channel_of(block, 2);
}

WL_SSSE3 inline __m128i luma8(__m128i r, __m128i g, __m128i b) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
  // The shift must be logical: white's sum of 56228 has the top bit set, and an arithmetic shift
  // would make it negative, which the later saturating pack would turn into 0.
  return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

// Returns the number of pixels done, a multiple of 16 and 0 for rows shorter than that; the caller
// does the rest.
WL_SSSE3 std::uint32_t luma_row_ssse3(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* y) {
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t j = 0;
  for (; j + 16 <= width; j += 16) {
    __m128i r, g, b;
    load_rgb16(rgb + 3 * j, r, g, b);
    const __m128i low = luma8(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high = luma8(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_packus_epi16(low, high));
  }
  return j;
}

// Eight 2 x 2 averages of one channel: adjacent bytes summed by maddubs, top and bottom added, shifted by 2.
WL_SSSE3 inline __m128i block_average(__m128i top, __m128i bottom) {
  const __m128i ones = _mm_set1_epi8(1);
  // maddubs reads its first operand as unsigned and its second as signed bytes, so the pixels have
  // to come first; swapped, a value of 200 would count as -56. Four bytes sum to at most 1020,
  // well within a lane.
  return _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(top, ones), _mm_maddubs_epi16(bottom, ones)), 2);
}

WL_SSSE3 inline __m128i chroma8(__m128i r, __m128i g, __m128i b, short kr, short kg, short kb) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(kr)), _mm_mullo_epi16(g, _mm_set1_epi16(kg)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(kb)));
  sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
  // Unlike in luma8 the shift is arithmetic, because these sums can be negative.
  return _mm_add_epi16(_mm_srai_epi16(sum, 8), _mm_set1_epi16(128));
}

// Counts in pairs: each step takes 8 pairs, which are 16 pixels or 48 bytes of both rows, and
// writes 16 bytes.
WL_SSSE3 std::uint32_t chroma_row_ssse3(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t pairs,
                                        std::uint8_t* uv) {
  std::uint32_t j = 0;
  for (; j + 8 <= pairs; j += 8) {
    __m128i rt, gt, bt, rb, gb, bb;
    load_rgb16(top + 6 * j, rt, gt, bt);
    load_rgb16(bottom + 6 * j, rb, gb, bb);
    const __m128i r = block_average(rt, rb), g = block_average(gt, gb), b = block_average(bt, bb);
    const __m128i u = chroma8(r, g, b, -38, -74, 112);
    const __m128i v = chroma8(r, g, b, 112, -94, -18);
    // U and V are at most 240, so the high byte of each lane is empty and V can be moved into it.
    // In little-endian order that stores U first, then V, as NV12 wants.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * j), _mm_or_si128(u, _mm_slli_epi16(v, 8)));
  }
  return j;
}

// One colour channel for eight pixels. Luma and chroma words are interleaved so that madd forms
// 298 * y + k * c in 32 bits; 298 * 239 alone is 71222 and would not fit a 16-bit lane. The extra
// terms bring the rounding and, for green, the V part.
WL_SSSE3 inline __m128i channel8(__m128i y_term_lo, __m128i y_term_hi, __m128i c_lo, __m128i c_hi, __m128i k,
                                 __m128i extra_lo, __m128i extra_hi) {
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y_term_lo, c_lo), k), extra_lo), 8);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y_term_hi, c_hi), k), extra_hi), 8);
  // The two saturating packs do the work of clamp_byte: results stay far inside 16 bits, and the
  // second pack limits them to 0..255. The caller uses the low eight bytes; the upper half is a
  // duplicate.
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(words, words);
}

// Eight pixels: y holds 8 luma bytes, uv 4 chroma pairs (U, V, U, V...) in its low 8 bytes.
WL_SSSE3 inline void rgba8(__m128i y8, __m128i uv8, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(y8, zero), _mm_set1_epi16(16));
  const __m128i uv = _mm_sub_epi16(_mm_unpacklo_epi8(uv8, zero), _mm_set1_epi16(128));
  // Copies each U word into two neighbouring lanes, and the next line does so for V, because two
  // pixels side by side share one chroma pair.
  const __m128i u = _mm_shuffle_epi8(uv, _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  const __m128i v = _mm_shuffle_epi8(uv, _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
  const __m128i round = _mm_set1_epi32(128);
  // G's third term: pairs (V, 1) times (-208, 128) carry the rounding as well.
  const __m128i v_one_lo = _mm_unpacklo_epi16(v, _mm_set1_epi16(1));
  const __m128i v_one_hi = _mm_unpackhi_epi16(v, _mm_set1_epi16(1));
  const __m128i g_extra = _mm_set1_epi32((128 << 16) | 0xFF30);  // (-208, 128) as 16-bit pair
  const __m128i g_lo = _mm_madd_epi16(v_one_lo, g_extra);
  const __m128i g_hi = _mm_madd_epi16(v_one_hi, g_extra);
  const __m128i r = channel8(y, y, v, v, _mm_set1_epi32((409 << 16) | 298), round, round);
  const __m128i g = channel8(y, y, u, u, _mm_set1_epi32((0xFF9C << 16) | 298), g_lo, g_hi);  // (298, -100)
  const __m128i b = channel8(y, y, u, u, _mm_set1_epi32((516 << 16) | 298), round, round);
  // Interleaving bytes gives R G and B 255 pairs; interleaving those as 16-bit units gives R G B
  // 255 for each pixel, 32 bytes in total.
  const __m128i rg = _mm_unpacklo_epi8(r, g);
  const __m128i ba = _mm_unpacklo_epi8(b, _mm_set1_epi8(static_cast<char>(255)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

WL_SSSE3 std::uint32_t nv12_row_ssse3(const std::uint8_t* y, const std::uint8_t* uv, std::uint32_t width,
                                      std::uint8_t* out) {
  std::uint32_t j = 0;
  for (; j + 8 <= width; j += 8) {
    // Eight pixels use four pairs of two bytes, so the chroma offset in bytes equals the luma
    // offset j. The 8-byte loads keep the reads inside the row.
    rgba8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + j)),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(uv + j)), out + 4 * j);
  }
  return j;
}

WL_SSSE3 std::uint32_t planar_row_ssse3(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                        std::uint32_t width, std::uint8_t* out) {
  std::uint32_t j = 0;
  for (; j + 8 <= width; j += 8) {
    std::int32_t u4, v4;
    // memcpy reads four samples from an address of any alignment. They are then interleaved to U,
    // V order so that rgba8 serves both layouts.
    std::memcpy(&u4, u + j / 2, 4);
    std::memcpy(&v4, v + j / 2, 4);
    const __m128i uv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), _mm_cvtsi32_si128(v4));
    rgba8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + j)), uv, out + 4 * j);
  }
  return j;
}

// Set during static initialisation; a conversion that ran earlier would see false and take the
// scalar loops, with the same result.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

// Four pixels per step; returns how many pixels it did (a multiple of 4).
WL_SSSE3 std::uint32_t pixels_to_rgb_ssse3(const std::uint8_t* pixels, std::uint32_t width, bool bgra,
                                           std::uint8_t* out) {
  const __m128i mask = bgra ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                            : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::uint32_t j = 0;
  for (; j + 4 <= width; j += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * j));
    // Stores 16 bytes of which 12 are pixels. The four zero bytes behind them are overwritten by
    // the next step or the scalar tail, but after the last step of a row whose width is a multiple
    // of 4 they land beyond its end.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(four, mask));
  }
  return j;
}
#endif

inline std::uint8_t clamp_byte(std::int32_t value) {
  // Valid bytes can leave the range: y = 255 with v = 255 gives red 481, and y = 16 with v = 0
  // gives -204.
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// One RGBA row; chroma sample k of the row lies at u[k * step] and v[k * step].
template <int step>
void yuv_row_to_rgba(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                                      const std::uint8_t* __restrict v, std::uint32_t width,
                                      std::uint8_t* __restrict out) {
  for (std::uint32_t j = 0; j < width; ++j) {
    // Undoes the 16..235 scaling: with neutral chroma, y = 235 gives (298 * 219 + 128) >> 8 = 255
    // and y = 16 gives 0.
    const std::int32_t c = 298 * (y[j] - 16);
    // Pixels 2k and 2k + 1 share sample k. With an odd width the last pixel still needs its own
    // sample, so the row must hold (width + 1) / 2 of them.
    const std::int32_t d = u[(j >> 1) * step] - 128;
    const std::int32_t e = v[(j >> 1) * step] - 128;
    out[4 * j] = clamp_byte((c + 409 * e + 128) >> 8);
    out[4 * j + 1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
    out[4 * j + 2] = clamp_byte((c + 516 * d + 128) >> 8);
    out[4 * j + 3] = 255;
  }
}

void luma_row(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* y) {
  std::uint32_t done = 0;
#if defined(__x86_64__)
  if (kHaveSsse3) done = luma_row_ssse3(rgb, width, y);
#endif
  // For a width of 1366 the SSSE3 loop does 1360 pixels and this does 6; without SSSE3 `done` is 0
  // and this does the whole row.
  luma_row_scalar(rgb + 3 * done, width - done, y + done);
}

void chroma_row(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t pairs, std::uint8_t* uv) {
  std::uint32_t done = 0;
#if defined(__x86_64__)
  if (kHaveSsse3) done = chroma_row_ssse3(top, bottom, pairs, uv);
#endif
  chroma_row_scalar(top + 6 * done, bottom + 6 * done, pairs - done, uv + 2 * done);
}

// Four-byte pixels (BGRA when `bgra`, else RGBA) to packed RGB; `out` has room for 4 bytes beyond the row.
void pixels_to_rgb_row(const std::uint8_t* __restrict pixels, std::uint32_t width, bool bgra,
                       std::uint8_t* __restrict out) {
  std::uint32_t done = 0;
#if defined(__x86_64__)
  if (kHaveSsse3) done = pixels_to_rgb_ssse3(pixels, width, bgra, out);
#endif
  const int red = bgra ? 2 : 0, blue = 2 - red;
  for (std::uint32_t j = done; j < width; ++j) {
    out[3 * j] = pixels[4 * j + red];
    out[3 * j + 1] = pixels[4 * j + 1];
    out[3 * j + 2] = pixels[4 * j + blue];
  }
}

// Chroma sample k of the row at u[k * step] and v[k * step].
template <int step>
void yuv_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t width,
             std::uint8_t* out) {
  std::uint32_t done = 0;
#if defined(__x86_64__)
  // With step 2 the SSSE3 loop gets no `v`: it takes V from the byte after each U, so `v` has to
  // be u + 1.
  if (kHaveSsse3) done = step == 2 ? nv12_row_ssse3(y, u, width, out) : planar_row_ssse3(y, u, v, width, out);
#endif
  // `done` is a multiple of 8, so the tail starts on a chroma pair.
  yuv_row_to_rgba<step>(y + done, u + done / 2 * step, v + done / 2 * step, width - done, out + 4 * done);
}

}  // namespace

void rgb_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, Bytes& out) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The fill is also the result for an empty or too short input: a uniform mid-grey picture of the
  // right size, with no error reported.
  out.assign(pixels + pixels / 2, 128);
  if (width == 0 || height == 0 || rgb.size() < pixels * 3) return;
  const std::size_t row_bytes = std::size_t{width} * 3;
  std::uint8_t* luma = out.data();
  std::uint8_t* chroma = out.data() + pixels;
  for (std::uint32_t i = 0; i < height; ++i) {
    luma_row(rgb.data() + i * row_bytes, width, luma + std::size_t{i} * width);
  }
  // Chroma rows are `width` bytes apart but hold width / 2 pairs. For 5 x 5 the chroma part has 12
  // bytes: the rows fill 0..3 and 5..8, and bytes 4 and 9..11 keep the 128 from the fill.
  for (std::uint32_t i = 0; i < height / 2; ++i) {
    const std::uint8_t* top = rgb.data() + 2 * i * row_bytes;
    chroma_row(top, top + row_bytes, width / 2, chroma + std::size_t{i} * width);
  }
}

void pixels_to_nv12(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, bool bgra,
                    Bytes& out) {
  const std::uint64_t count = std::uint64_t{width} * height;
  if (width == 0 || height == 0 || pixels.size() < count * 4) {
    out.assign(count + count / 2, 128);
    return;
  }
  // An odd side leaves bytes that no row reaches; they stay 128 as in rgb_to_nv12.
  if (width % 2 == 1 || height % 2 == 1) out.assign(count + count / 2, 128);
  else out.resize(count + count / 2);
  // Two rows of RGB at a time stay in the cache; the whole-picture RGB copy is what this saves.
  const std::size_t row_bytes = std::size_t{width} * 3;
  // Kept between calls to save an allocation per picture, and separate for each thread so that
  // parallel conversions do not share it.
  thread_local Bytes rows;
  // The 16 spare bytes take the overrun of the second row's last SSSE3 store.
  rows.resize(2 * row_bytes + 16);
  std::uint8_t* luma = out.data();
  std::uint8_t* chroma = out.data() + count;
  for (std::uint32_t i = 0; i < height; i += 2) {
    const std::uint8_t* top = pixels.data() + std::size_t{i} * width * 4;
    // The upper row must be converted first: its last store may spill four zero bytes into the
    // start of the lower row's half, which the lower row then overwrites.
    pixels_to_rgb_row(top, width, bgra, rows.data());
    luma_row(rows.data(), width, luma + std::size_t{i} * width);
    if (i + 1 == height) break;  // an odd last row has luma only
    pixels_to_rgb_row(top + std::size_t{width} * 4, width, bgra, rows.data() + row_bytes);
    luma_row(rows.data() + row_bytes, width, luma + std::size_t{i + 1} * width);
    // Needs both RGB rows, so it comes after the second conversion and before the next turn reuses
    // the buffer.
    chroma_row(rows.data(), rows.data() + row_bytes, width / 2, chroma + std::size_t{i / 2} * width);
  }
}

bool nv12_to_rgba(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                  std::uint32_t stride, std::uint32_t plane_height, Bytes& out) {
  // Both refusals come before `out` is touched, so on false it keeps its old content.
  if (stride < width) return false;
  // Chroma begins after the stored luma rows, which can be more than the visible ones: a 1080-row
  // picture kept in 1088 rows has its chroma at row 1088. The maximum covers a plane_height below
  // the height, such as 0.
  const std::uint64_t uv_start = std::max(height, plane_height);
  // height - height / 2 rounds up, as an odd last luma row still needs a chroma row. With stride
  // 1920, height 1080 and plane height 1088 that is 1920 * (1088 + 540) = 3125760 bytes.
  const std::uint64_t needed = std::uint64_t{stride} * (uv_start + height - height / 2);
  if (nv12.size() < needed) return false;
  out.resize(std::uint64_t{width} * height * 4);  // every byte is written below
  const std::uint8_t* base = nv12.data();
  // With an odd width and no row padding the V byte of the last column of the last chroma row would lie
  // one past the input; that row is converted from a copy whose missing byte is neutral.
  std::array<std::uint8_t, 2> last_pair{128, 128};
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint8_t* y = base + std::uint64_t{stride} * i;
    const std::uint64_t uv_offset = std::uint64_t{stride} * (uv_start + i / 2);
    const std::uint8_t* uv = base + uv_offset;
    std::uint8_t* row = out.data() + std::uint64_t{i} * width * 4;
    // An odd width reads chroma bytes up to index `width`. For a 3 x 2 picture with stride 3 and 9
    // bytes, the chroma row starts at 6 and its last V would be byte 9, just outside.
    const bool odd_tail_outside = (width & 1) && uv_offset + width >= nv12.size();
    if (!odd_tail_outside) {
      yuv_row<2>(y, uv, uv + 1, width, row);
      continue;
    }
    // The columns before the last form whole pairs and are converted as usual; for a width of 1
    // that is none. uv[even] is then the U byte of the last column.
    const std::uint32_t even = width - 1;
    yuv_row<2>(y, uv, uv + 1, even, row);
    last_pair[0] = uv[even];
    last_pair[1] = 128;
    yuv_row<2>(y + even, last_pair.data(), last_pair.data() + 1, 1, row + 4 * std::size_t{even});
  }
  return true;
}

// Takes pointers and strides without lengths, so nothing can be checked here. The caller must
// supply `height` luma rows and, rounded up, half as many chroma rows with half as many samples.
void planar_yuv_to_rgba(const PlanarYuv& picture, std::uint32_t width, std::uint32_t height, Bytes& out) {
  out.resize(std::uint64_t{width} * height * 4);
  for (std::uint32_t i = 0; i < height; ++i) {
    // Two luma rows share a chroma row, so rows 0 and 1 use chroma row 0.
    const std::size_t chroma_row = std::size_t{i / 2} * picture.uv_stride;
    const std::uint8_t* y = picture.y + std::size_t{i} * picture.y_stride;
    std::uint8_t* row = out.data() + std::size_t{i} * width * 4;
    if (picture.interleaved) {
      yuv_row<2>(y, picture.u + chroma_row, picture.v + chroma_row, width, row);
    } else {
      yuv_row<1>(y, picture.u + chroma_row, picture.v + chroma_row, width, row);
    }
  }
}

}  // namespace wl
