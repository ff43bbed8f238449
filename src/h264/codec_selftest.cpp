/*
 * Runs generated pictures through H264Encoder and H264Decoder and reports speed, data rate and
 * picture error as text. h264_selftest encodes the whole series before decoding starts, holding
 * the packets in between, so the two are timed apart. The first few source pictures are kept for
 * comparison with the decoder's output. A failing step ends the report early with its own line.
 * The closing verdict depends on whether a picture came out at all; the picture error is only
 * reported.
 */
#include "h264/codec_selftest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "h264/h264_decoder.h"
#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "h264/printf_text.h"

namespace wl {

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kBitrate = 10'000'000;
// Bounds the memory for originals: one RGB picture takes 1920 * 1080 * 3 = 6,220,800 bytes, so
// four need about 25 MB.
constexpr std::uint32_t kKeptPictures = 4;
constexpr std::size_t kRgbBytes = std::size_t{kWidth} * kHeight * 3;
constexpr std::size_t kRgbaBytes = std::size_t{kWidth} * kHeight * 4;

using Clock = std::chrono::steady_clock;

std::uint64_t micros_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Starts at the worst possible values, so buffers that are too short to compare never look like a
// perfect match.
struct Comparison {
  double mean = 255;
  int max = 255;
};

// Walks both buffers pixel by pixel, three bytes per step in the source and four in the decoded
// picture, whose alpha is ignored. The mean is taken over colour values, not pixels.
Comparison compare(const Bytes& source, const Bytes& rgba) {
  if (source.size() < kRgbBytes || rgba.size() < kRgbaBytes) return {};
  std::uint64_t sum = 0;
  int largest = 0;
  for (std::size_t p = 0; p < std::size_t{kWidth} * kHeight; ++p) {
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int{source[3 * p + c]} - int{rgba[4 * p + c]});
      sum += static_cast<std::uint64_t>(d);
      largest = std::max(largest, d);
    }
  }
  return {static_cast<double>(sum) / static_cast<double>(kRgbBytes), largest};
}

}  // namespace

void build_test_picture(std::uint32_t n, Bytes& rgb) {
  // The buffer is reused between pictures, so it allocates only on the first call.
  rgb.resize(kRgbBytes);
  // The box moves 17 right and 11 down per picture and wraps by its corner: picture 100 has it at
  // 1700, 1100 % 1080 = 20. A box reaching past the right or bottom edge is cut off there.
  const std::uint32_t box_x = (n * 17) % kWidth;
  const std::uint32_t box_y = (n * 11) % kHeight;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = rgb.data() + std::size_t{y} * kWidth * 3;
    const bool box_row = y >= box_y && y < box_y + 90;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* px = row + 3 * x;
      if (box_row && x >= box_x && x < box_x + 160) {
        px[0] = 250, px[1] = 250, px[2] = 40;
        continue;
      }
      // Integer division keeps the ramp within a byte: the last column gives 1919 * 255 / 1920 =
      // 254.
      px[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
      px[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
      // Blue flips every 8 pixels in both directions: 200 at (0,0), 40 at (8,0) and 200 again at
      // (8,8).
      px[2] = ((x / 8 + y / 8) % 2 == 0) ? 200 : 40;
    }
  }
}

std::string h264_selftest(std::uint32_t frames) {
  std::string report;
  auto line = [&](const std::string& text) { report += text + "\n"; };

  auto encoder = H264Encoder::create(kWidth, kHeight, kFps, kBitrate);
  if (!encoder) return "kein H.264 Encoder: " + encoder.error_text() + "\n";
  line(printf_text("encoder: %s (%s) %ux%u @%u fps, Ziel %u kbit/s", (*encoder)->name().c_str(),
                   (*encoder)->hardware() ? "Hardware/GPU" : "Software/CPU", kWidth, kHeight, kFps,
                   kBitrate / 1000));
  auto decoder = H264Decoder::create(kWidth, kHeight, false);
  if (!decoder) {
    line("kein H.264 Decoder: " + decoder.error_text());
    return report;
  }
  line("decoder: " + (*decoder)->name());

  Bytes rgb, nv12, rgba;
  std::vector<Bytes> kept;
  std::vector<EncodedPacket> units;
  std::uint64_t total_bytes = 0, convert_us = 0, encode_us = 0;
  for (std::uint32_t n = 0; n < frames; ++n) {
    build_test_picture(n, rgb);
    // Copied, because the next round overwrites rgb.
    if (n < kKeptPictures) kept.push_back(rgb);
    // The clock starts after the picture is built, so generating it counts towards neither figure.
    auto start = Clock::now();
    rgb_to_nv12(rgb, kWidth, kHeight, nv12);
    convert_us += micros_since(start);
    start = Clock::now();
    auto packets = (*encoder)->encode_nv12(nv12);
    encode_us += micros_since(start);
    if (!packets) {
      line("encode fehlgeschlagen: " + packets.error_text());
      return report;
    }
    // One call returns a list of packets, so units are counted on their own and need not equal the
    // number of pictures.
    for (auto& packet : *packets) {
      total_bytes += packet.bytes.size();
      units.push_back(std::move(packet));
    }
  }
  const auto keys = std::count_if(units.begin(), units.end(), [](const EncodedPacket& p) { return p.key_frame; });
  // One stands in for zero units, which keeps the divisions below defined.
  const float unit_count = static_cast<float>(units.empty() ? 1 : units.size());
  const float kb_per_frame = static_cast<float>(total_bytes) / unit_count / 1024.0f;
  // Megabits divided by playing time at kFps, with one unit taken as one frame: 2,500,000 bytes in
  // 60 units are 20 Mbit over 2 s, so 10 Mbit/s.
  const float mbit = (static_cast<float>(total_bytes) * 8.0f / 1'000'000.0f) / (unit_count / kFps);
  line(printf_text("%u Frames -> %zu Einheiten (%ld Keyframes), %.1f KB/Frame, %.2f Mbit/s bei %u fps", frames,
                   units.size(), static_cast<long>(keys), kb_per_frame, mbit, kFps));
  const double frame_count = frames == 0 ? 1.0 : frames;
  line(printf_text("RGB->NV12 %.2f ms/Frame (CPU) | encode %.2f ms/Frame",
                   static_cast<double>(static_cast<float>(convert_us / frame_count / 1000.0)),
                   static_cast<double>(static_cast<float>(encode_us / frame_count / 1000.0))));
  // Also the end for a call with 0 frames, after the statistics lines have been written.
  if (units.empty()) {
    line("FAIL: der Encoder hat nichts geliefert");
    return report;
  }

  std::uint64_t decode_us = 0;
  std::uint32_t pictures = 0;
  std::optional<Comparison> first_comparison;
  for (const auto& unit : units) {
    const auto start = Clock::now();
    auto decoded = (*decoder)->decode(unit.bytes, rgba);
    decode_us += micros_since(start);
    if (!decoded) {
      line("decode fehlgeschlagen: " + decoded.error_text());
      return report;
    }
    // An empty result means the decoder has no picture for this unit yet, which is not an error.
    if (!*decoded) continue;
    const DecodedSize size = **decoded;
    // The decoder's geometry is printed with the first picture, because until then it only repeats
    // the requested size.
    if (pictures == 0) {
      line(printf_text("Decoder-Geometrie: sichtbar %ux%u, intern %ux%u (Zeilenabstand %u)", size.width,
                       size.height, (*decoder)->frame_width(), (*decoder)->frame_height(), (*decoder)->stride()));
    }
    // Originals and decoded pictures are paired by count, which presumes one picture per source in
    // the same order. The size must match as well, since compare reads both buffers with the fixed
    // test dimensions. Only the first suitable pair is measured.
    if (!first_comparison && pictures < kept.size() && size.width == kWidth && size.height == kHeight) {
      first_comparison = compare(kept[pictures], rgba);
    }
    ++pictures;
  }
  line(printf_text("decode %u Bilder, %.2f ms/Bild", pictures,
                   static_cast<double>(static_cast<float>(decode_us / double(pictures == 0 ? 1 : pictures) / 1000.0))));
  if (first_comparison) {
    line(printf_text("Bildfehler nach Encode+Decode: Mittel %.2f, Max %d (von 255)", first_comparison->mean,
                     first_comparison->max));
  } else {
    line("WARN: kein Bild konnte mit dem Original verglichen werden");
  }
  line(pictures == 0 ? "FAIL: der Decoder hat kein Bild geliefert" : "OK");
  return report;
}

}  // namespace wl
