#pragma once
// Thin wrappers over OpenSSL libcrypto and libargon2 for the primitives the session protocol uses, and a
// fixed-size byte array for secrets that wipes itself. Nothing here knows about the protocol; the
// handshake (crypto/handshake.h) and the frame ciphers (crypto/sealing.h) are built from these.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/text.h"

namespace wl {

// Overwrites memory so that the compiler cannot drop the write (OPENSSL_cleanse).
void wipe_memory(void* data, std::size_t size);

// A fixed-size secret (keys, shared bytes) that is wiped when it is destroyed or overwritten.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() { bytes_.fill(0); }
  explicit SecretBytes(std::span<const std::uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes_.begin()); }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) bytes_ = other.bytes_;
    return *this;
  }
  ~SecretBytes() { wipe(); }

  void wipe() { wipe_memory(bytes_.data(), N); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(bytes_); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  // Constant-time comparison.
  bool operator==(const SecretBytes& other) const;

 private:
  std::array<std::uint8_t, N> bytes_;
};

// Constant-time comparison of two byte ranges of equal length (CRYPTO_memcmp); different lengths are unequal.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

template <std::size_t N>
bool SecretBytes<N>::operator==(const SecretBytes& other) const {
  return equal_constant_time(span(), other.span());
}

inline constexpr std::size_t kX25519KeySize = 32;
using X25519Secret = SecretBytes<kX25519KeySize>;
using X25519Public = std::array<std::uint8_t, kX25519KeySize>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Fills the buffer from the system's random source; a failing source is a fatal error.
void random_fill(std::span<std::uint8_t> out);

// X25519 (RFC 7748). The secret is clamped by the function itself.
X25519Public x25519_public_key(const X25519Secret& secret);
// Fails for a peer key of small order (all-zero shared secret) or when libcrypto refuses the key.
Result<SecretBytes<32>> x25519_shared(const X25519Secret& secret, const X25519Public& peer);

// HKDF-SHA256 (RFC 5869); an empty salt means no salt (a string of zeros, as the RFC says).
Result<Bytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                          std::span<const std::uint8_t> info, std::size_t length);

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
Sha256Digest sha256(std::span<const std::uint8_t> data);

// Argon2id, version 0x13, with optional secret and associated data (both may be empty).
struct Argon2Params {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};
Result<Bytes> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data,
                       const Argon2Params& params, std::size_t length);

inline std::span<const std::uint8_t> as_bytes_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace wl
