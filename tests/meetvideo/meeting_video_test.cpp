// The meeting encoder, the per-participant decoders and the test pattern, through the real codecs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "meete2e/sealed_media.h"
#include "meetvideo/meeting_encoder.h"
#include "meetvideo/peer_decoders.h"
#include "meetvideo/test_pattern.h"

namespace wl {
namespace {

// The -1 defaults mark "no parameter set found" and cannot equal a byte read from the stream.
struct SpsFields {
  int profile = -1;
  int constraints = -1;
  int level = -1;
};

// The first sequence parameter set of an Annex B access unit.
SpsFields first_sps(const Bytes& au) {
  // The bound keeps au[i + 6] inside the buffer; a unit shorter than seven bytes skips the loop.
  for (std::size_t i = 0; i + 6 < au.size(); ++i) {
    // The three-byte start code also matches the tail of the four-byte form. The low five bits of
    // the next byte are the NAL unit type, where 7 is a sequence parameter set; profile,
    // constraint flags and level follow it directly.
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 7) {
      return {au[i + 4], au[i + 5], au[i + 6]};
    }
  }
  return {};
}

// Rows are packed without padding, four bytes per pixel.
std::uint8_t pixel(const PeerPicture& picture, std::uint32_t x, std::uint32_t y, int channel) {
  return picture.rgba[(std::size_t{y} * picture.width + x) * 4 + static_cast<std::size_t>(channel)];
}

// 765 is 3 x 255, so an all-white picture gives 1.0. The picture must not be empty, since the
// pixel count is a divisor.
float mean_brightness(const Bytes& rgb) {
  std::uint64_t sum = 0;
  for (const auto b : rgb) sum += b;
  return static_cast<float>(static_cast<double>(sum) / (rgb.size() / 3) / 765.0);
}

TEST(TestPatternSource, SquareAndBarsMove) {
  TestPattern pattern{640, 360, 0};
  const Bytes first = next_test_pattern(pattern);
  const Bytes second = next_test_pattern(pattern);
  EXPECT_EQ(pattern.frame, 2u);
  ASSERT_EQ(first.size(), 640u * 360 * 3);
  const auto at = [](const Bytes& rgb, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &rgb[(std::size_t{y} * 640 + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> white = {255, 255, 255};
  // The square is 60 pixels wide and high and centred vertically: (360 - 60) / 2 = 150, so it
  // covers rows 150 to 209 and, in frame 0, columns 0 to 59.
  EXPECT_EQ(at(first, 0, 150), white);
  EXPECT_EQ(at(first, 59, 209), white);
  EXPECT_NE(at(first, 60, 150), white);
  EXPECT_NE(at(first, 0, 149), white);
  EXPECT_NE(at(first, 0, 210), white);
  // The square moves right by 7 pixels per frame.
  EXPECT_EQ(at(second, 7, 150), white);
  EXPECT_NE(at(second, 6, 150), white);
  // Bars: column 79 is the first bar in frame 0, column 75 is its last in frame 1.
  const auto bar = [](unsigned i) {
    const std::uint8_t* c = test_pattern_bar_colour(i);
    return std::array<int, 3>{c[0], c[1], c[2]};
  };
  // Bars are 80 columns wide and move left by 4 per frame: in frame 1, column 75 shows what column
  // 79 showed before, and column 76 starts the next bar.
  EXPECT_EQ(at(first, 79, 10), bar(0));
  EXPECT_EQ(at(first, 80, 10), bar(1));
  EXPECT_EQ(at(second, 75, 10), bar(0));
  EXPECT_EQ(at(second, 76, 10), bar(1));
  EXPECT_EQ(at(first, 639, 359), bar(1));  // 639 / 80 = 7, 7 mod 6 = 1
}

TEST(MeetingEncoder, NV12SizeIsChecked) {
  auto encoder = open_meeting_encoder(640, 360, 15, 1'500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  // NV12 takes one and a half bytes per pixel: 640 x 360 x 3 / 2 = 345600.
  const Bytes picture(640 * 360 * 3 / 2, 90);
  auto short_picture = encode_meeting_frame(*encoder, std::span(picture).first(picture.size() - 1));
  ASSERT_FALSE(short_picture);
  EXPECT_EQ(short_picture.error_text(), "NV12 zu klein: 345599 statt 345600");
  // A refused picture does not advance the frame counter.
  EXPECT_EQ(encoder->frames, 0u);
  Bytes longer = picture;
  // Extra bytes are allowed, in contrast to missing ones: both the exact and the longer buffer are
  // encoded and counted.
  longer.resize(picture.size() + 50, 0);
  for (const Bytes* p : std::initializer_list<const Bytes*>{&picture, &longer}) {
    auto au = encode_meeting_frame(*encoder, *p);
    ASSERT_TRUE(au) << au.error_text();
  }
  EXPECT_EQ(encoder->frames, 2u);
}

TEST(MeetingEncoder, ShortRgbPictureFailsInsteadOfEncodingGrey) {
  auto encoder = open_meeting_encoder(640, 360, 15, 1'500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  // One byte less than the 691200 that 640 x 360 RGB needs. The check has to happen on the RGB
  // input, before conversion, for the error to name these sizes.
  const Bytes rgb(640 * 360 * 3 - 1, 200);
  auto refused = encode_rgb_frame(*encoder, rgb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "RGB zu kurz: 691199 statt 691200");
  EXPECT_EQ(encoder->frames, 0u);
}

TEST(MeetingEncoder, TooSmallIsTheCodecsText) {
  auto encoder = open_meeting_encoder(16, 360, 15, 1'500'000);
  ASSERT_FALSE(encoder);
  // The codec's own message is passed on behind a fixed prefix.
  EXPECT_EQ(encoder.error_text(), "H.264-Kodierer: Aufloesung zu klein fuer H.264");
}

TEST(MeetingVideo, TestPatternComesBackWithItsBrightnessAndBars) {
  auto encoder = open_meeting_encoder(640, 360, 15, 1'500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  TestPattern pattern{640, 360, 0};
  PeerDecoders decoders;
  constexpr std::uint64_t kPeer = 42;
  Bytes first_unit;
  Bytes last_rgb;
  for (int n = 0; n < 10; ++n) {
    last_rgb = next_test_pattern(pattern);
    auto au = encode_rgb_frame(*encoder, last_rgb);
    ASSERT_TRUE(au) << au.error_text();
    // The parameter sets are looked for in the first unit that is not empty.
    if (first_unit.empty()) first_unit = *au;
    if (!au->empty()) decode_peer_frame(decoders, kPeer, *au);
  }
  EXPECT_EQ(decoders.last_error, "");
  // Ten pictures from ten units mean that neither encoder nor decoder holds frames back. The
  // comparisons below depend on it, because they set the decoded picture against the last RGB
  // frame.
  ASSERT_EQ(decoders.picture_counts[kPeer], 10u) << "one picture per access unit";
  EXPECT_EQ(decoders.total_pictures, 10u);

  const SpsFields sps = first_sps(first_unit);
  EXPECT_EQ(sps.profile, 66) << "Baseline";
  EXPECT_NE(sps.constraints & 0x40, 0) << "constraint_set1: Constrained Baseline";
  // The level is stored as ten times its number, so 31 stands for level 3.1.
  EXPECT_EQ(sps.level, 31);

  EXPECT_NEAR(tile_helper(decoders, kPeer), mean_brightness(last_rgb), 0.03);
  const PeerPicture& picture = decoders.pictures.at(kPeer);
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 360u);
  // Frame 9: bars shifted by 36, so bar 0 covers columns 0 to 43 and bar 1 from 44; the square sits at 63.
  for (const auto [x, bar] : {std::pair{20u, 0u}, std::pair{100u, 1u}, std::pair{180u, 2u}}) {
    // With the shift of 36, column 20 falls in (20 + 36) / 80 = bar 0, column 100 in 136 / 80 =
    // bar 1 and column 180 in 216 / 80 = bar 2. Row 40 lies well above the square.
    const std::uint8_t* colour = test_pattern_bar_colour(bar);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(picture, x, 40, c), colour[c], 24) << "x " << x << " c " << c;
  }
  // After nine steps of 7 the square starts at column 63, so column 93 and row 180 are near its
  // middle, away from edges blurred by coding.
  for (int c = 0; c < 3; ++c) EXPECT_GT(pixel(picture, 63 + 30, 180, c), 235) << "square";
}

TEST(MeetingVideo, SealedTestPatternDecodesAfterOpening) {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x21);
  const MediaKeys keys = *derive_media_keys(secret);
  const StreamSalt salt = new_stream_salt();
  auto encoder = open_meeting_encoder(640, 360, 15, 1'500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  TestPattern pattern{640, 360, 0};
  PeerDecoders decoders;
  Bytes rgb;
  // The keys and the salt stay the same for the stream, so the counter is what sets one sealed
  // unit apart from the next.
  for (std::uint32_t counter = 0; counter < 5; ++counter) {
    rgb = next_test_pattern(pattern);
    auto au = encode_rgb_frame(*encoder, rgb);
    ASSERT_TRUE(au) << au.error_text();
    auto sealed = seal_h264_access_unit(keys, salt, counter, *au);
    ASSERT_TRUE(sealed) << sealed.error_text();
    // Opening is given neither salt nor counter: apart from the keys, the sealed unit has to bring
    // along all that is needed.
    auto opened = open_h264_access_unit(keys, *sealed);
    ASSERT_TRUE(opened) << "counter " << counter;
    decode_peer_frame(decoders, 1, *opened);
  }
  EXPECT_EQ(decoders.last_error, "");
  EXPECT_EQ(decoders.picture_counts[1], 5u);
  EXPECT_NEAR(tile_helper(decoders, 1), mean_brightness(rgb), 0.03);
}

TEST(PeerDecoders, ADecodeErrorKeepsThePreviousPicture) {
  auto encoder = open_meeting_encoder(64, 64, 15, 500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  TestPattern pattern{64, 64, 0};
  auto au = encode_rgb_frame(*encoder, next_test_pattern(pattern));
  ASSERT_TRUE(au) << au.error_text();
  PeerDecoders decoders;
  decode_peer_frame(decoders, 1, *au);
  ASSERT_EQ(decoders.picture_counts[1], 1u) << decoders.last_error;
  // A copy, so that it still holds the old pixels should the map entry be overwritten.
  const Bytes before = decoders.pictures.at(1).rgba;
  // A parameter set the decoder cannot take.
  decode_peer_frame(decoders, 1, Bytes{0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The failure is reported through last_error. The picture on show and its count stay as they
  // were, so a damaged unit does not blank the participant's tile.
  EXPECT_EQ(decoders.last_error.rfind("dekodieren: ", 0), 0u) << decoders.last_error;
  EXPECT_EQ(decoders.pictures.at(1).rgba, before);
  EXPECT_EQ(decoders.picture_counts[1], 1u);
}

TEST(MeetingVideo, RemoteSessionsKeepMain) {
  // Creates the encoder directly and not through open_meeting_encoder, whose streams are Baseline.
  auto encoder = H264Encoder::create(640, 360, 15, 1'500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  TestPattern pattern{640, 360, 0};
  Bytes nv12;
  const Bytes rgb = next_test_pattern(pattern);
  rgb_to_nv12(rgb, 640, 360, nv12);
  auto packets = (*encoder)->encode_nv12(nv12);
  ASSERT_TRUE(packets) << packets.error_text();
  ASSERT_FALSE(packets->empty());
  // 77 is the Main profile, against 66 in the meeting stream, so the meeting's choice must not
  // become the encoder's default.
  EXPECT_EQ(first_sps(packets->front().bytes).profile, 77);
}

TEST(PeerDecoders, FailedOpenLeavesNoEntryAndIsTriedAgain) {
  PeerDecoders decoders;
  int opened = 0;
  // Replaces the function that opens decoders, so the failure can be forced and the attempts
  // counted.
  decoders.open_decoder = [&]() -> Result<std::unique_ptr<H264Decoder>> {
    ++opened;
    return fail("kein Dekodierer");
  };
  const Bytes au = {0, 0, 0, 1, 0x65, 0x88};
  decode_peer_frame(decoders, 5, au);
  EXPECT_EQ(decoders.last_error, "Dekodierer: kein Dekodierer");
  EXPECT_TRUE(decoders.decoders.empty());
  decode_peer_frame(decoders, 5, au);
  // Two frames, two attempts: a failed open is not remembered, and the participant can recover on
  // a later frame.
  EXPECT_EQ(opened, 2);
}

TEST(PeerDecoders, DropForgetsOneParticipantOnly) {
  auto encoder = open_meeting_encoder(64, 64, 15, 500'000);
  ASSERT_TRUE(encoder) << encoder.error_text();
  TestPattern pattern{64, 64, 0};
  auto au = encode_rgb_frame(*encoder, next_test_pattern(pattern));
  ASSERT_TRUE(au) << au.error_text();
  PeerDecoders decoders;
  decode_peer_frame(decoders, 1, *au);
  // The same unit works for both because each participant has a decoder of its own, which needs to
  // start from a unit with parameter sets.
  decode_peer_frame(decoders, 2, *au);
  ASSERT_EQ(decoders.pictures.size(), 2u) << decoders.last_error;
  // Dropping an unknown participant changes nothing.
  drop_peer_decoder(decoders, 99);
  EXPECT_EQ(decoders.decoders.size(), 2u);
  drop_peer_decoder(decoders, 1);
  EXPECT_FALSE(decoders.decoders.contains(1));
  EXPECT_FALSE(decoders.pictures.contains(1));
  EXPECT_FALSE(decoders.picture_counts.contains(1));
  EXPECT_TRUE(decoders.pictures.contains(2));
  // A participant without a picture has brightness 0, not an error.
  EXPECT_EQ(tile_helper(decoders, 1), 0.0f);
  EXPECT_GT(tile_helper(decoders, 2), 0.0f);
  // The total counts pictures decoded so far, so dropping a participant does not lower it.
  EXPECT_EQ(decoders.total_pictures, 2u);
}

TEST(PeerDecoders, BrightnessOfAWhitePictureIsOne) {
  PeerDecoders decoders;
  // Placed straight into the map: the brightness needs only a stored picture, no decoder.
  decoders.pictures[3] = PeerPicture{4, 2, Bytes(4 * 2 * 4, 255)};
  EXPECT_FLOAT_EQ(tile_helper(decoders, 3), 1.0f);
  EXPECT_EQ(tile_helper(decoders, 4), 0.0f);
}

}  // namespace
}  // namespace wl
