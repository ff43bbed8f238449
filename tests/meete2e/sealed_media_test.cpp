// The sealed media formats: frozen vectors, the layout checked with plain AES-GCM, refusals, and the
// per-stream salt that keeps participants from sharing nonces.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "crypto/primitives.h"
#include "meete2e/annexb.h"
#include "meete2e/sealed_media.h"

namespace wl {
namespace {

// Fixed bytes 0 to 31, so the derived keys and the frozen vectors are the same on every run.
std::array<std::uint8_t, 32> test_secret() {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

// Derives the keys once and shares them between the tests, which treat them as read-only.
const MediaKeys& keys() {
  static const MediaKeys k = *derive_media_keys(test_secret());
  return k;
}

constexpr StreamSalt kSalt = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

// Takes the payload as it is: a caller with raw bytes has to escape them first, or a zero run
// could split the unit.
Bytes unit(std::uint8_t header, Bytes payload, bool long_code = true) {
  Bytes out = long_code ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.push_back(header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Parameter sets, an IDR slice and a second slice behind a three-byte code.
Bytes small_access_unit() {
  // The IDR slice holds 00 00 03 01, an escape the encoder would have written. Sealing must carry
  // it through and add its own escapes around the result.
  return join({unit(0x67, {0x42, 0xC0, 0x1F, 0x8C}), unit(0x68, {0xCE, 0x3C, 0x80}),
               unit(0x65, {0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x02, 0x80}), unit(0x41, {0x9A, 0x02, 0x11}, false)});
}

Bytes sealed_au(std::uint32_t counter, const Bytes& au, const StreamSalt& salt = kSalt) {
  auto sealed = seal_h264_access_unit(keys(), salt, counter, au);
  // A failed seal is recorded and an empty result returned, because the ASSERT macros cannot be
  // used in a function that returns a value.
  EXPECT_TRUE(sealed) << sealed.error_text();
  return sealed ? *sealed : Bytes{};
}

// The NAL units' bytes from the header on: what a decoder sees, whatever the start code lengths.
std::vector<Bytes> unit_contents(const Bytes& au) {
  std::vector<Bytes> out;
  for (const auto& u : split_nal_units(au)) out.emplace_back(au.begin() + u.header, au.begin() + u.end);
  return out;
}

// Seal and open could change together and still agree with each other; fixed outputs catch such a
// change to the keys or the layout.
TEST(SealedMedia, FrozenVectors) {
  const Bytes opus = {0xFC, 0xFF, 0xFE, 0x01, 0x02, 0x03};
  EXPECT_EQ(hex_lower(seal_media_frame(keys(), MediaKind::audio, kSalt, 7, 0, opus)),
            "e20000000007a1a2a3a4a5a6ce58e65de0d140e0f95db284c47db27d2169571d885e");
  // Parameter sets stay readable at the front. After the slice header 65 come the unit's index 02,
  // the counter 01020304 and the salt; the next slice carries index 03.
  EXPECT_EQ(hex_lower(sealed_au(0x01020304, small_access_unit())), "000000016742c01f8c0000000168ce3c8000000001650201020304a1a2a3a4a5a67d3db01e0b9c8d663c3b452453"
            "a653694c723e9163335cda000001410301020304a1a2a3a4a5a6720d0ffb52be1792eb54d3ee6dda206e40adbe");
}

TEST(SealedMedia, AudioFrameLayoutOpensWithPlainAesGcm) {
  const Bytes opus(100, 0x5A);
  const Bytes frame = seal_media_frame(keys(), MediaKind::audio, kSalt, 0xFFFFFFFF, 0, opus);
  // 12 bytes of header, the ciphertext at the length of the payload, and a 16-byte tag: 128 bytes
  // here.
  ASSERT_EQ(frame.size(), 12 + opus.size() + 16);
  EXPECT_EQ(hex_lower(std::span(frame).first(12)), "e200ffffffffa1a2a3a4a5a6");
  // The nonce is rebuilt by hand: 01 for audio, the salt, a zero byte and the counter with its
  // high byte first.
  const AesGcmNonce nonce = {0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  // The 12 header bytes travel in clear but are authenticated as additional data.
  auto plain = aes_gcm_open_aad(*keys().audio, nonce, std::span(frame).subspan(12), std::span(frame).first(12));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, opus);
  EXPECT_EQ(open_audio_frame(keys(), frame), opus);
  // The counter after 0xFFFFFFFF is the caller's wrap to 0.
  const Bytes next = seal_media_frame(keys(), MediaKind::audio, kSalt, 0xFFFFFFFF + 1u, 0, opus);
  // Bytes 2 to 5 hold the counter. The unsigned sum wraps before the call, so the sealer simply
  // receives 0.
  EXPECT_EQ(hex_lower(std::span(next).subspan(2, 4)), "00000000");
}

TEST(SealedMedia, AccessUnitLayoutOpensWithPlainAesGcm) {
  const Bytes au = small_access_unit();
  const Bytes sealed = sealed_au(9, au);
  const auto clear_units = split_nal_units(au);
  const auto units = split_nal_units(sealed);
  ASSERT_EQ(units.size(), 4u);
  // Parameter sets byte-identical, the slice headers unchanged.
  EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + units[2].start, au.begin()));
  EXPECT_EQ(sealed[units[2].header], 0x65);
  EXPECT_EQ(sealed[units[3].header], 0x41);
  // The second slice keeps its three-byte start code here; a body that ends in zero would force a
  // longer one.
  EXPECT_EQ(units[3].header - units[3].start, 3u);

  // The escapes have to come out before the body is read, since they were put in after encryption
  // and are not part of the ciphertext.
  const Bytes body = unescaped(std::span(sealed).subspan(units[2].header + 1, units[2].end - units[2].header - 1), 0);
  // One byte of index, four of counter and six of salt, 11 in all.
  EXPECT_EQ(hex_lower(std::span(body).first(11)), "0200000009a1a2a3a4a5a6");
  // Differs from the audio nonce in the leading 02 and in carrying the unit's index 2, which keeps
  // the units of one access unit apart under one counter.
  const AesGcmNonce nonce = {0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x02, 0x00, 0x00, 0x00, 0x09};
  // The NAL header is authenticated along with the 11 bytes, so a slice cannot be given another
  // type and still open as sealed.
  Bytes aad = {0x65};
  aad.insert(aad.end(), body.begin(), body.begin() + 11);
  auto plain = aes_gcm_open_aad(*keys().video, nonce, std::span(body).subspan(11), aad);
  ASSERT_TRUE(plain);
  // The plaintext is the payload as the encoder wrote it, including its own 03 bytes.
  EXPECT_EQ(*plain, Bytes(au.begin() + clear_units[2].header + 1, au.begin() + clear_units[2].end));
  EXPECT_EQ(open_h264_access_unit(keys(), sealed), au);
}

TEST(SealedMedia, RandomAccessUnitsRoundTrip) {
  // The fixed seed repeats the same units and counters on every run; the salts are drawn anew.
  std::mt19937 random(20261226);
  // Mixes types that stay in clear (delimiter 9, parameter sets 7 and 8) with types that do not.
  const std::uint8_t headers[] = {0x09, 0x67, 0x68, 0x06, 0x65, 0x41, 0x01, 0x25};
  for (int round = 0; round < 300; ++round) {
    Bytes au;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int n = 0; n < count; ++n) {
      // Lengths run from 0 to 399, so units that consist of a header alone occur too.
      Bytes raw(random() % 400);
      // Zero runs and low bytes are what escaping is about; the encoder's own units are escaped and
      // never end in zero.
      for (auto& b : raw) b = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random() % 5);
      if (!raw.empty() && raw.back() == 0) raw.back() = 0x80;
      Bytes payload;
      append_escaped(raw, 0, payload);
      const auto part = unit(headers[random() % std::size(headers)], payload, random() % 2 == 0);
      au.insert(au.end(), part.begin(), part.end());
    }
    const std::uint32_t counter = static_cast<std::uint32_t>(random());
    const Bytes sealed = sealed_au(counter, au, new_stream_salt());
    // An equal count shows that no ciphertext formed a start code of its own.
    ASSERT_EQ(split_nal_units(sealed).size(), split_nal_units(au).size()) << "round " << round;
    auto opened = open_h264_access_unit(keys(), sealed);
    ASSERT_TRUE(opened) << "round " << round;
    // Compares contents and not whole buffers, because sealing may turn a three-byte start code
    // into a four-byte one.
    EXPECT_EQ(unit_contents(*opened), unit_contents(au)) << "round " << round;
  }
}

TEST(SealedMedia, SlicesSealedWithZeroAtTheEndSurviveAThreeByteStartCode) {
  // About one body in 256 ends in 00; before a three-byte start code that zero was taken for the code.
  const Bytes au = join({unit(0x65, {0x88, 0x11, 0x22}), unit(0x41, {0x9A, 0x33}, false)});
  int found = 0;
  // With a chance of 1 in 256 per counter, 5000 counters give about 20 hits, and three are enough.
  // Keys and salt are fixed, so the hits are the same on each run.
  for (std::uint32_t counter = 0; counter < 5000 && found < 3; ++counter) {
    const Bytes sealed = sealed_au(counter, au);
    const auto units = split_nal_units(sealed);
    ASSERT_EQ(units.size(), 2u);
    // Keeps the seals whose first body ends in 00 and whose second unit now has a four-byte code
    // although the input had three. With three bytes, the splitter would count that last 00 as
    // part of the code.
    if (sealed[units[1].start - 1] != 0 || units[1].header - units[1].start != 4) continue;
    ++found;
    auto opened = open_h264_access_unit(keys(), sealed);
    ASSERT_TRUE(opened) << "counter " << counter;
    EXPECT_EQ(unit_contents(*opened), unit_contents(au));
  }
  // Makes sure the rare case was really met; without it the loop could pass having checked
  // nothing.
  EXPECT_EQ(found, 3);
}

TEST(SealedMedia, ZeroNalHeaderDoesNotLetTheBodyFormAStartCode) {
  // Index 0 and a counter beginning 01 would make 00 | 00 01 after a zero header.
  const Bytes au = unit(0x00, {0x10, 0x20, 0x30});
  const Bytes sealed = sealed_au(0x01000000, au);
  // A single unit means the header's zero was counted when the body was escaped.
  ASSERT_EQ(split_nal_units(sealed).size(), 1u);
  EXPECT_EQ(open_h264_access_unit(keys(), sealed), au);
}

TEST(SealedMedia, TwoStreamsSealingOnePayloadDiffer) {
  // Every participant starts its counters at 0 under the same keys; only the salt keeps nonces apart.
  const Bytes first(64, 0x11);
  const Bytes second(64, 0x77);
  const StreamSalt salt_a = new_stream_salt();
  const StreamSalt salt_b = new_stream_salt();
  ASSERT_NE(salt_a, salt_b);
  const Bytes a = seal_media_frame(keys(), MediaKind::audio, salt_a, 0, 0, first);
  const Bytes b = seal_media_frame(keys(), MediaKind::audio, salt_b, 0, 0, first);
  // Skips the 12 header bytes, which hold the salts and would differ in any case.
  EXPECT_NE(Bytes(a.begin() + 12, a.end()), Bytes(b.begin() + 12, b.end()));
  // A shared key stream would show as c1 ^ c2 == p1 ^ p2.
  const Bytes c = seal_media_frame(keys(), MediaKind::audio, salt_b, 0, 0, second);
  int equal = 0;
  // A shared key stream would match at all 64 positions. Independent ones match by chance at about
  // 64 / 256, a fraction of one byte, so the limit of 16 leaves ample room.
  for (std::size_t i = 0; i < first.size(); ++i) equal += (a[12 + i] ^ c[12 + i]) == (first[i] ^ second[i]);
  EXPECT_LT(equal, 16);
  EXPECT_EQ(open_audio_frame(keys(), a), first);
  EXPECT_EQ(open_audio_frame(keys(), b), first);

  const Bytes au = small_access_unit();
  const Bytes va = sealed_au(0, au, salt_a);
  const Bytes vb = sealed_au(0, au, salt_b);
  EXPECT_NE(va, vb);
  EXPECT_EQ(open_h264_access_unit(keys(), va), au);
  EXPECT_EQ(open_h264_access_unit(keys(), vb), au);
}

TEST(SealedMedia, AFlippedBitIsRefused) {
  const Bytes opus(40, 0x42);
  const Bytes frame = seal_media_frame(keys(), MediaKind::audio, kSalt, 3, 0, opus);
  // Covers all 12 + 40 + 16 bytes, so the clear header is shown to be protected as well as
  // ciphertext and tag.
  for (std::size_t i = 0; i < frame.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      Bytes changed = frame;
      changed[i] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_FALSE(open_audio_frame(keys(), changed)) << "byte " << i << " bit " << bit;
    }

  const Bytes au = small_access_unit();
  const Bytes sealed = sealed_au(3, au);
  const auto units = split_nal_units(sealed);
  // Starts at 2 because units 0 and 1 are the clear parameter sets.
  for (std::size_t n = 2; n < units.size(); ++n)
    for (std::size_t i = units[n].header; i < units[n].end; ++i)
      for (int bit = 0; bit < 8; ++bit) {
        Bytes changed = sealed;
        changed[i] ^= static_cast<std::uint8_t>(1 << bit);
        // A header turned into a parameter set or delimiter leaves the unit clear: the format keeps
        // those readable, so they are not covered.
        const unsigned type = changed[units[n].header] & 0x1F;
        // One flip is enough for this: 0x65 becomes 0x67, type 7, and 0x41 becomes 0x49, type 9.
        if (type == 7 || type == 8 || type == 9) continue;
        EXPECT_FALSE(open_h264_access_unit(keys(), changed)) << "unit " << n << " byte " << i << " bit " << bit;
      }
}

TEST(SealedMedia, AudioFramesOfTheOtherKindOrKeysDoNotOpen) {
  const Bytes opus(30, 0x01);
  EXPECT_FALSE(open_audio_frame(keys(), seal_media_frame(keys(), MediaKind::video, kSalt, 0, 1, opus)));
  auto other_secret = test_secret();
  // One changed bit in the secret must make both the audio and the video keys useless for these
  // frames.
  other_secret[0] ^= 1;
  const MediaKeys other = *derive_media_keys(other_secret);
  EXPECT_FALSE(open_audio_frame(other, seal_media_frame(keys(), MediaKind::audio, kSalt, 0, 0, opus)));
  EXPECT_FALSE(open_h264_access_unit(other, sealed_au(0, small_access_unit())));
}

TEST(SealedMedia, UnitsOfOneAccessUnitMustAgree) {
  const Bytes au = join({unit(0x65, {0x88, 0x11}), unit(0x65, {0x88, 0x22}), unit(0x65, {0x88, 0x33})});
  const Bytes five = sealed_au(5, au);
  const Bytes six = sealed_au(6, au);
  // Same counter as five, so the salt is the one thing that differs.
  const Bytes salted = sealed_au(5, au, StreamSalt{1, 2, 3, 4, 5, 6});
  // Copies a unit with its start code, so the pieces can be joined again directly.
  const auto cut = [](const Bytes& sealed, std::size_t n) {
    const auto u = split_nal_units(sealed)[n];
    return Bytes(sealed.begin() + u.start, sealed.begin() + u.end);
  };
  // The untouched units open, so the refusals below come from the splicing.
  ASSERT_EQ(open_h264_access_unit(keys(), five), au);
  // Each spliced unit opens on its own; together they are not one access unit.
  EXPECT_FALSE(open_h264_access_unit(keys(), join({cut(five, 0), cut(six, 1), cut(five, 2)}))) << "counter";
  EXPECT_FALSE(open_h264_access_unit(keys(), join({cut(five, 0), cut(salted, 1), cut(five, 2)}))) << "salt";
  // Index 2 now stands at position 1: a unit's index has to match its place.
  EXPECT_FALSE(open_h264_access_unit(keys(), join({cut(five, 0), cut(five, 2), cut(five, 1)}))) << "order";
  // Without the first unit, index 1 comes at position 0.
  EXPECT_FALSE(open_h264_access_unit(keys(), join({cut(five, 1), cut(five, 2)}))) << "a unit left out";
}

TEST(SealedMedia, MoreThan256NalUnitsAreRefused) {
  Bytes au;
  for (int n = 0; n < 256; ++n) {
    // Setting the high bit keeps the last byte nonzero; a trailing 00 would otherwise merge with
    // the next three-byte start code.
    const Bytes part = unit(0x41, {0x9A, static_cast<std::uint8_t>(n | 0x80)}, false);
    au.insert(au.end(), part.begin(), part.end());
  }
  const Bytes sealed = sealed_au(1, au);
  auto opened = open_h264_access_unit(keys(), sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(unit_contents(*opened), unit_contents(au));
  const Bytes more = join({au, unit(0x41, {0x9A, 0x01})});
  // The index is a single byte, so 256 units use up 0 to 255 and one more would have to repeat a
  // nonce.
  auto refused = seal_h264_access_unit(keys(), kSalt, 1, more);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "Zugriffseinheit mit 257 NAL-Einheiten (hoechstens 256)");
  // A clear 257th unit on a sealed one is refused by the opener as well.
  EXPECT_FALSE(open_h264_access_unit(keys(), join({sealed, unit(0x09, {0xF0})})));
}

TEST(SealedMedia, MalformedInputIsAbsent) {
  const Bytes frame = seal_media_frame(keys(), MediaKind::audio, kSalt, 0, 0, Bytes{1, 2, 3});
  Bytes wrong_marker = frame;
  wrong_marker[0] = 0xE3;
  // Sealing nothing still gives 12 + 16 = 28 bytes, yet the opener treats a frame without payload
  // as malformed.
  const Bytes empty_payload = seal_media_frame(keys(), MediaKind::audio, kSalt, 0, 0, Bytes{});
  EXPECT_EQ(empty_payload.size(), 28u);
  const std::vector<std::pair<const char*, Bytes>> frames = {
      {"empty", {}}, {"short", Bytes(frame.begin(), frame.begin() + 20)}, {"wrong marker", wrong_marker},
      {"empty payload", empty_payload}, {"cut tag", Bytes(frame.begin(), frame.end() - 1)}};
  for (const auto& [name, bytes] : frames) EXPECT_FALSE(open_audio_frame(keys(), bytes)) << name;

  const Bytes sealed = sealed_au(0, small_access_unit());
  Bytes bad_escape = unit(0x65, Bytes(40, 0x00));  // zeros no sealer writes
  const Bytes no_code = {1, 2, 3, 4, 5, 6};
  // Input without any start code passes through the sealer unchanged and counts as success, while
  // the opener refuses the same bytes.
  auto passed = seal_h264_access_unit(keys(), kSalt, 0, no_code);
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, no_code);
  // A sealed body needs at least 11 + 16 = 27 bytes, so the 26 of "short body" are one too few. A
  // trailing start code spoils an otherwise good access unit, because it opens a unit without a
  // header.
  const std::vector<std::pair<const char*, Bytes>> units = {
      {"empty", {}},
      {"no start code", no_code},
      {"trailing start code", join({sealed, Bytes{0, 0, 1}})},
      {"short body", unit(0x65, Bytes(26, 0x55))},
      {"bad escapes", bad_escape},
      {"cut", Bytes(sealed.begin(), sealed.end() - 1)},
  };
  for (const auto& [name, bytes] : units) EXPECT_FALSE(open_h264_access_unit(keys(), bytes)) << name;
}

TEST(SealedMedia, BytesBeforeTheFirstStartCodeAreLost) {
  const Bytes au = small_access_unit();
  const Bytes sealed = sealed_au(2, join({Bytes{7, 7}, au}));
  // Once a start code exists, stray bytes in front are dropped and the sealed form begins at the
  // first unit. The next line expects the same of the opener.
  EXPECT_EQ(open_h264_access_unit(keys(), sealed), au);
  EXPECT_EQ(open_h264_access_unit(keys(), join({Bytes{7, 7}, sealed})), au);
}

}  // namespace
}  // namespace wl
