/*
 * Exercises the H.264 encoder, decoder and self-test with drawn pictures instead of recorded ones.
 * A picture is converted to NV12 and encoded; the packets are then either inspected as bytes or
 * decoded into an RGBA buffer. Creating, encoding and decoding each return a result that must be
 * checked before it is unwrapped, and a successful decode can still hold no picture. Encoder and
 * decoder keep state between pictures, so packets have to be decoded in the order they were made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "h264/codec_selftest.h"
#include "h264/h264_decoder.h"
#include "h264/h264_encoder.h"
#include "h264/nv12.h"

namespace wl {
namespace {

// Draws gradients in red and green, an 8-pixel checkerboard in blue and a bright box 20 pixels
// wide that moves 4 pixels per picture. With w = 320 and n = 7 the box covers x 28 to 47. Its
// start wraps at the picture width, and a box reaching past the right edge is cut off.
Bytes moving_picture_nv12(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  Bytes rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      const bool box = x >= n * 4 % w && x < n * 4 % w + 20 && y >= 10 && y < 40;
      p[0] = box ? 250 : static_cast<std::uint8_t>(x * 255 / w);
      p[1] = box ? 250 : static_cast<std::uint8_t>(y * 255 / h);
      p[2] = ((x / 8 + y / 8) % 2) ? 40 : 200;
    }
  Bytes nv12;
  rgb_to_nv12(rgb, w, h, nv12);
  return nv12;
}

// A side below 32 is refused, while an odd one is rounded down to even: 33 becomes 32 and is still
// large enough.
TEST(H264Encoder, SizeLimitsAndRounding) {
  auto small = H264Encoder::create(31, 64, 60, 1'000'000);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error_text(), "Aufloesung zu klein fuer H.264");
  auto odd = H264Encoder::create(33, 33, 60, 1'000'000);
  ASSERT_TRUE(odd) << odd.error_text();
  EXPECT_EQ((*odd)->width(), 32u);
  EXPECT_EQ((*odd)->height(), 32u);
}

// A 64 x 64 picture needs 64 * 64 * 3 / 2 = 6144 bytes. One byte less is refused, with both
// numbers in the text; surplus bytes at the end are accepted.
TEST(H264Encoder, BufferLengthCheckAndTextureRefusal) {
  auto encoder = H264Encoder::create(64, 64, 30, 1'000'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  const Bytes picture = moving_picture_nv12(64, 64, 0);
  auto too_short = (*encoder)->encode_nv12(std::span(picture).first(picture.size() - 1));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error_text(), "NV12 Puffer zu klein: 6143 < 6144");
  Bytes longer = picture;
  longer.resize(picture.size() + 100, 0);
  EXPECT_TRUE((*encoder)->encode_nv12(longer));
  // Still 1 after two calls: the refused buffer did not count as a picture.
  EXPECT_EQ((*encoder)->frame_index(), 1u);
}

TEST(H264Encoder, NoEncoderTakesTexturesHere) {
  auto gpu = H264Encoder::create_gpu(640, 360, 60, 12'000'000, nullptr);
  ASSERT_FALSE(gpu);
  EXPECT_EQ(gpu.error_text(), "kein H.264 Encoder mit Grafikkarten-Anbindung");
}

// The flag stays set once a software encoder has been seen, so any hardware encoder further down
// the list fails.
TEST(H264Encoder, SoftwareCandidatesComeAfterHardwareOnes) {
  const auto candidates = h264_encoder_candidates();
  ASSERT_FALSE(candidates.empty());
  bool seen_software = false;
  for (const auto& c : candidates) {
    if (!c.hardware) seen_software = true;
    EXPECT_FALSE(seen_software && c.hardware) << c.name << " comes after a software encoder";
  }
}

// Coded slices (NAL types 1 and 5) of an Annex B access unit.
std::size_t slice_count(const Bytes& unit) {
  std::size_t slices = 0;
  // Looks for the start code 00 00 01 and reads the byte after it, whose low five bits are the NAL
  // type. The bound keeps that byte inside the unit. A four-byte start code 00 00 00 01 matches
  // once, at its second zero, so no slice is counted twice.
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    const int type = unit[i + 3] & 0x1f;
    slices += type == 1 || type == 5;
  }
  return slices;
}

// libx264 left to itself codes a 1080p picture in 1.5 slices per core, each on its own thread: on a
// busy machine twice the time and half again the CPU of a few.
TEST(H264Encoder, LibX264CodesA1080pPictureInAFewSlices) {
  auto encoder = H264Encoder::create(1920, 1080, 60, 12'000'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  // The expected count holds for libx264 only, so a run that got another encoder is skipped.
  if ((*encoder)->name() != "libx264") GTEST_SKIP() << (*encoder)->name();
  auto packets = (*encoder)->encode_nv12(moving_picture_nv12(1920, 1080, 0));
  ASSERT_TRUE(packets) << packets.error_text();
  ASSERT_EQ(packets->size(), 1u);
  // hardware_concurrency may return 0 when the number is unknown, which becomes 1 slice; a machine
  // with 16 threads gets 4.
  const std::size_t expected = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  EXPECT_EQ(slice_count((*packets)[0].bytes), expected);
}

// Sends twelve pictures through one encoder and one decoder. Key frames may appear only at picture
// 0, which starts the stream, and at picture 7, where one is requested.
TEST(H264RoundTrip, EveryPictureComesOutAtOnceAndKeyFramesOnRequest) {
  const std::uint32_t w = 320, h = 240;
  auto encoder = H264Encoder::create(w, h, 60, 4'000'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  auto decoder = H264Decoder::create(w, h, false);
  ASSERT_TRUE(decoder) << decoder.error_text();
  Bytes rgba;
  int pictures = 0;
  for (std::uint32_t n = 0; n < 12; ++n) {
    // Requested before the encode call, so picture 7 itself becomes the key frame and not the one
    // after it.
    if (n == 7) (*encoder)->force_key_frame();
    auto packets = (*encoder)->encode_nv12(moving_picture_nv12(w, h, n));
    ASSERT_TRUE(packets) << packets.error_text();
    // Zero latency: one packet per picture, never held back.
    ASSERT_EQ(packets->size(), 1u) << "picture " << n;
    const bool key = (*packets)[0].key_frame;
    EXPECT_EQ(key, n == 0 || n == 7) << "picture " << n;
    auto decoded = (*decoder)->decode((*packets)[0].bytes, rgba);
    ASSERT_TRUE(decoded) << decoded.error_text();
    // An empty value means that the packet was accepted but no picture came out yet.
    if (*decoded) {
      ++pictures;
      EXPECT_EQ((*decoded)->width, w);
      EXPECT_EQ((*decoded)->height, h);
      EXPECT_EQ(rgba.size(), std::size_t{w} * h * 4);
    }
  }
  // Allows one of the twelve pictures to be missing, for a decoder that gives its first one late.
  EXPECT_GE(pictures, 11);
}

// H.264 codes blocks of 16 rows, and 1080 / 16 = 67.5, so 68 block rows make 1088. The decoder
// must report both heights: 1088 for finding the chroma plane, 1080 for what is shown.
TEST(H264Decoder, FullHdStreamIsCodedWith1088RowsAndShownWith1080) {
  auto encoder = H264Encoder::create(1920, 1080, 60, 12'000'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  auto decoder = H264Decoder::create(1920, 1080, false);
  ASSERT_TRUE(decoder);
  auto packets = (*encoder)->encode_nv12(moving_picture_nv12(1920, 1080, 3));
  ASSERT_TRUE(packets);
  ASSERT_FALSE(packets->empty());
  Bytes rgba;
  auto decoded = (*decoder)->decode((*packets)[0].bytes, rgba);
  ASSERT_TRUE(decoded) << decoded.error_text();
  ASSERT_TRUE(*decoded);
  EXPECT_EQ((*decoded)->width, 1920u);
  EXPECT_EQ((*decoded)->height, 1080u);
  EXPECT_EQ((*decoder)->frame_height(), 1088u);
  EXPECT_GE((*decoder)->stride(), 1920u);
  // The decoder's rows may be padded, but the RGBA output is tightly packed at the visible size.
  EXPECT_EQ(rgba.size(), 1920u * 1080u * 4u);
}

TEST(H264Decoder, GarbageIsAnErrorOrNothingAndTheDecoderStaysUsable) {
  auto decoder = H264Decoder::create(64, 64, false);
  ASSERT_TRUE(decoder);
  Bytes rgba;
  // A start code and the header of a key slice (0x65, type 5) without the parameter sets a decoder
  // needs first. An error and an empty result are both acceptable.
  const Bytes garbage{0, 0, 0, 1, 0x65, 0xff, 0x13, 0x77, 0x01};
  auto first = (*decoder)->decode(garbage, rgba);
  EXPECT_TRUE(!first || !*first);
  auto encoder = H264Encoder::create(64, 64, 30, 1'000'000);
  ASSERT_TRUE(encoder);
  auto packets = (*encoder)->encode_nv12(moving_picture_nv12(64, 64, 0));
  ASSERT_TRUE(packets);
  // The same decoder gets a valid key frame, which has to decode in spite of the garbage before
  // it.
  auto decoded = (*decoder)->decode((*packets)[0].bytes, rgba);
  ASSERT_TRUE(decoded) << decoded.error_text();
  EXPECT_TRUE(*decoded);
}

// The aperture is used only if it is plausible for the 640 x 368 frame. One that is far too small
// (8 x 8), too wide (700) or too high (400) is dropped as a whole, and the full frame size
// applies.
TEST(H264Decoder, ApertureRule) {
  struct Case {
    std::uint32_t aw, ah, w, h;
  } cases[] = {{640, 360, 640, 360}, {8, 8, 640, 368}, {700, 360, 640, 368}, {640, 400, 640, 368}};
  for (const auto& c : cases) {
    const DecodedSize s = aperture_display_size(640, 368, c.aw, c.ah);
    EXPECT_EQ(s.width, c.w) << c.aw << "x" << c.ah;
    EXPECT_EQ(s.height, c.h) << c.aw << "x" << c.ah;
  }
}

// With no frames the averages have nothing to divide by, so they must be printed as zeros and the
// report must end in a failure.
TEST(H264Selftest, ZeroFramesReportsNothingDelivered) {
  const std::string report = h264_selftest(0);
  EXPECT_NE(report.find("encoder: libx264 (Software/CPU) 1920x1080 @30 fps, Ziel 10000 kbit/s\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("decoder: h264\n"), std::string::npos);
  EXPECT_NE(report.find("0 Frames -> 0 Einheiten (0 Keyframes), 0.0 KB/Frame, 0.00 Mbit/s bei 30 fps\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("RGB->NV12 0.00 ms/Frame (CPU) | encode 0.00 ms/Frame\n"), std::string::npos);
  EXPECT_TRUE(report.ends_with("FAIL: der Encoder hat nichts geliefert\n")) << report;
}

TEST(H264Selftest, RoundTripEndsOkWithSmallError) {
  const std::string report = h264_selftest(4);
  EXPECT_TRUE(report.ends_with("OK\n")) << report;
  const auto at = report.find("Bildfehler nach Encode+Decode: Mittel ");
  ASSERT_NE(at, std::string::npos) << report;
  // 38 is the length of the label searched for above, so the number is read from right behind it.
  // If the label changes, this offset must change with it.
  const double mean = std::strtod(report.c_str() + at + 38, nullptr);
  EXPECT_LT(mean, 8.0) << report;
  EXPECT_NE(report.find("Decoder-Geometrie: sichtbar 1920x1080, intern 1920x1088"), std::string::npos) << report;
}

}  // namespace
}  // namespace wl
