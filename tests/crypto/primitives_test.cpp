// Known-answer vectors for the primitives behind the handshake and the frame ciphers.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "crypto/handshake.h"
#include "crypto/primitives.h"

namespace wl {
namespace {

// Reads two digits per byte. A single digit left over at the end is dropped, and std::stoi throws
// on a pair that does not start with a number.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A hex string of the wrong length fails the test, but the copy is limited to the shorter of both
// sizes, so nothing is read or written out of bounds; missing bytes stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const Bytes b = from_hex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

X25519Secret secret_from_hex(std::string_view hex) {
  const auto a = array_from_hex<32>(hex);
  // The span's fixed length of 32 makes the compiler check the size.
  return X25519Secret(std::span<const std::uint8_t, 32>(a));
}

// RFC 7748, section 6.1.
constexpr std::string_view kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobSecret = "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kSharedSecret = "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47";

// Each published secret must give its published public key, which the exchange test below then
// uses for the other side.
TEST(X25519, PublicKeysOfRfc7748) {
  EXPECT_EQ(hex_lower(x25519_public_key(secret_from_hex(kAliceSecret))), kAlicePublic);
  EXPECT_EQ(hex_lower(x25519_public_key(secret_from_hex(kBobSecret))), kBobPublic);
}

// Each side combines its own secret with the other's public key, and both must arrive at the same
// published value.
TEST(X25519, SharedSecretOfRfc7748FromBothSides) {
  auto alice = x25519_shared(secret_from_hex(kAliceSecret), array_from_hex<32>(kBobPublic));
  auto bob = x25519_shared(secret_from_hex(kBobSecret), array_from_hex<32>(kAlicePublic));
  ASSERT_TRUE(alice.ok());
  ASSERT_TRUE(bob.ok());
  EXPECT_EQ(hex_lower(alice->span()), kSharedSecret);
  EXPECT_EQ(hex_lower(bob->span()), kSharedSecret);
}

TEST(X25519, ScalarMultiplicationVectorOfRfc7748) {
  // Section 5.2, first vector: the scalar is clamped by the function.
  auto out = x25519_shared(secret_from_hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"),
                           array_from_hex<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(hex_lower(out->span()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

// For points of small order the result is the same whatever our secret is, so the other side would
// know it beforehand. Such keys must give an error, and derive_session_key has to pass that error
// on.
TEST(X25519, SmallOrderPeerKeysAreRefused) {
  const X25519Secret secret = secret_from_hex(kAliceSecret);
  X25519Public zero{};
  X25519Public one{};
  // Coordinates are little-endian, so setting the first byte makes the number 1.
  one[0] = 1;
  EXPECT_FALSE(x25519_shared(secret, zero).ok());
  EXPECT_FALSE(x25519_shared(secret, one).ok());
  EXPECT_FALSE(derive_session_key(secret, zero, HandshakeSalt{}).ok());
}

TEST(Hkdf, Rfc5869TestCase1) {
  const Bytes ikm(22, 0x0b);
  // The 42 bytes asked for are more than one SHA-256 output, so the expansion needs a second
  // block: 32 bytes from the first and 10 from the second.
  auto okm = hkdf_sha256(from_hex("000102030405060708090a0b0c"), ikm, from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(hex_lower(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// Salt and info are optional in HKDF, so empty spans must be accepted and still give the published
// output.
TEST(Hkdf, Rfc5869TestCase3WithoutSaltAndInfo) {
  const Bytes ikm(22, 0x0b);
  auto okm = hkdf_sha256({}, ikm, {}, 42);
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(hex_lower(*okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// The key of 4 bytes is shorter than the 64-byte hash block, which covers the padding of short
// keys.
TEST(HmacSha256, Rfc4231TestCase2) {
  EXPECT_EQ(hex_lower(hmac_sha256(as_bytes_view("Jefe"), as_bytes_view("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Sha256, Abc) {
  EXPECT_EQ(hex_lower(sha256(as_bytes_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Argon2id, Rfc9106Vector) {
  // Section 5.3 with its own parameters, including secret and associated data: proves the binding and version 0x13.
  const Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  // The parameters are 32 KiB of memory, 3 passes and 4 lanes, in that order.
  auto tag = argon2id(password, salt, secret, ad, Argon2Params{32, 3, 4}, 32);
  ASSERT_TRUE(tag.ok()) << tag.error_text();
  EXPECT_EQ(hex_lower(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Ties derive_password_key to fixed cost settings: 19456 KiB (19 MiB), 2 passes, 1 lane, 32 bytes
// out. Host and viewer each derive this key, so a change to one setting would make right passwords
// fail between differing builds; here it shows up at once.
TEST(Argon2id, PasswordKeyUsesTheSessionParameters) {
  // Reference values from the argon2 command-line tool: -id -t 2 -k 19456 -p 1 -l 32 -v 13.
  HandshakeSalt salt{};
  const std::string_view salt_text = "wendloop-salt-16";
  // The text has 16 characters, as many as the salt has bytes.
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  EXPECT_EQ(hex_lower(derive_password_key("Sommer2026!", salt).span()),
            "378b91bf8d6e2f2d2751ac349a7169e45dc51635b4a30d318958d0ede31d837d");
  // A password outside ASCII is hashed as its UTF-8 bytes. The literal is split so that the "e"
  // does not become part of the hex escape.
  EXPECT_EQ(hex_lower(derive_password_key("Gr\xC3\xBC\xC3\x9F" "e", salt).span()),
            "a11386cfad4c34c95cbdb92a973f7f89107fccc7d23ebd16a3b416c02c12e0e4");
}

TEST(Argon2id, AbsurdParametersAreAnErrorNotACrash) {
  // Zero passes and 1 KiB both lie below what Argon2 permits (at least one pass and 8 KiB per
  // lane), so the error has to come back as a result.
  auto tag = argon2id(as_bytes_view("pw"), Bytes(16, 1), {}, {}, Argon2Params{1, 0, 1}, 32);
  EXPECT_FALSE(tag.ok());
}

// Fresh bytes start out equal, so after the wipe a matches the untouched b again.
TEST(SecretBytes, WipeClearsAndComparisonIsByContent) {
  SecretBytes<4> a, b;
  a[0] = 7;
  EXPECT_FALSE(a == b);
  a.wipe();
  EXPECT_TRUE(a == b);
  // Different lengths compare as unequal even when the shorter one is a prefix of the longer; two
  // empty ranges are equal.
  EXPECT_FALSE(equal_constant_time(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_TRUE(equal_constant_time(Bytes{}, Bytes{}));
}

}  // namespace
}  // namespace wl
