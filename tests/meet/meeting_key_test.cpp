/*
 * Checks the text form of 32-byte meeting keys in both directions: fixed bytes against fixed text,
 * tolerated and refused spellings, and a round trip of random keys.
 */
#include "meet/meeting_key.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace wl;

MeetingKeyBytes bytes_of(std::array<std::uint8_t, 32> raw) { return MeetingKeyBytes(std::span<const std::uint8_t, 32>(raw)); }

TEST(MeetingKey, TextOfKnownSecrets) {
  std::array<std::uint8_t, 32> counting{};
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(encode_key_base64url(bytes_of(counting)), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  std::array<std::uint8_t, 32> high{};
  // Picks bytes that need both special characters: FB FF FB splits into the 6-bit values 62, 63,
  // 63, 59, written "-__7".
  for (int i = 0; i < 32; ++i) high[i] = i % 2 ? 0xFF : 0xFB;
  EXPECT_EQ(encode_key_base64url(bytes_of(high)), "-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8");
}

TEST(MeetingKey, ReadingKeyTexts) {
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  auto plain = decode_key_base64url(key);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[31], 31);
  // Padding and whitespace are ignored, even a "=" in the middle.
  for (std::string variant : {key + "=", " " + key + "\n", key.substr(0, 20) + "=" + key.substr(20)}) {
    auto decoded = decode_key_base64url(variant);
    ASSERT_TRUE(decoded) << variant;
    EXPECT_TRUE(*decoded == *plain) << variant;
  }
  // Refused are 42 or 44 characters, the standard alphabet's "+" and "/", and padding alone.
  for (std::string bad : {key.substr(0, 42), key + "A", "+" + key.substr(1), "/" + key.substr(1), std::string("===")}) {
    EXPECT_FALSE(decode_key_base64url(bad)) << bad;
  }
}

TEST(MeetingKey, FreshSecretsRoundTrip) {
  auto a = new_meeting_secret();
  auto b = new_meeting_secret();
  EXPECT_FALSE(a == b);
  auto text = encode_key_base64url(a);
  EXPECT_EQ(text.size(), kMeetingKeyTextSize);
  EXPECT_TRUE(*decode_key_base64url(text) == a);
}

}  // namespace
