#pragma once
// Sealing of session frames with AES-256-GCM after the handshake.
//
//   SessionCipher: one per session for the relay, keyed with the session key; the receiver takes only
//     strictly rising counters. It is not thread-safe by itself: each side keeps it behind one mutex
//     (LockedSessionCipher) that its sending and receiving tasks share, and a sender holds that lock
//     across seal and queueing so that frames enter the relay in counter order.
//   UdpCipher: one per direct path, keyed with a key derived from the session key; thread-safe, shared by
//     std::shared_ptr. Senders get distinct counters without a lock; the receiver accepts reordering inside
//     a 64-packet replay window.
//
// Frame layout (relay frame and datagram alike): 0x10, nonce (direction byte, three zero bytes, counter
// as big-endian u64), ciphertext, 16-byte tag; no associated data. The host sends direction 1, the
// viewer 2. Open never reports why a frame was rejected.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/result.h"
#include "base/text.h"
#include "crypto/handshake.h"

struct evp_cipher_ctx_st;

namespace wl {

inline constexpr std::uint8_t kSealedFrameMarker = 0x10;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;
inline constexpr std::size_t kSealedHeaderSize = 1 + kAesGcmNonceSize;                 // 13
inline constexpr std::size_t kSealedOverhead = kSealedHeaderSize + kAesGcmTagSize;     // 29
// AES-GCM allows at most 2^39 - 256 bits of plaintext under one nonce.
inline constexpr std::uint64_t kAesGcmMaxPlaintext = (std::uint64_t{1} << 36) - 32;

using AesGcmNonce = std::array<std::uint8_t, kAesGcmNonceSize>;

enum class SessionRole : std::uint8_t { viewer = 0, host = 1 };

inline std::uint8_t send_direction(SessionRole role) { return static_cast<std::uint8_t>(2 - static_cast<int>(role)); }
inline std::uint8_t receive_direction(SessionRole role) { return static_cast<std::uint8_t>(static_cast<int>(role) + 1); }

// AES-256-GCM key state: the expanded key, prepared once and shared read-only by concurrent seals and opens.
class AesGcmKey {
 public:
  explicit AesGcmKey(std::span<const std::uint8_t, 32> key);
  ~AesGcmKey();
  AesGcmKey(const AesGcmKey&) = delete;
  AesGcmKey& operator=(const AesGcmKey&) = delete;

  evp_cipher_ctx_st* prepared() const { return prepared_; }

 private:
  evp_cipher_ctx_st* prepared_ = nullptr;
};

// Ciphertext followed by the tag; fails only for a plaintext over the AES-GCM limit.
Result<Bytes> aes_gcm_seal(const AesGcmKey& key, const AesGcmNonce& nonce, std::span<const std::uint8_t> plaintext);
// The plaintext; fails when the input is shorter than the tag, over the limit, or the tag does not match.
Result<Bytes> aes_gcm_open(const AesGcmKey& key, const AesGcmNonce& nonce,
                           std::span<const std::uint8_t> ciphertext_with_tag);
// The same with associated data, which the tag covers but which is not part of the ciphertext.
Result<Bytes> aes_gcm_seal_aad(const AesGcmKey& key, const AesGcmNonce& nonce, std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> aad);
Result<Bytes> aes_gcm_open_aad(const AesGcmKey& key, const AesGcmNonce& nonce,
                               std::span<const std::uint8_t> ciphertext_with_tag, std::span<const std::uint8_t> aad);

class SessionCipher {
 public:
  SessionCipher(const SessionKey& session_key, SessionRole role);

  // The sealed frame; the first one carries counter 1.
  Bytes seal(std::span<const std::uint8_t> plaintext);
  // The relay rule: marker, the peer's direction byte, a counter above the last accepted one and a valid tag;
  // otherwise the error "Entschluesselung fehlgeschlagen" and nothing changes.
  Result<Bytes> open(std::span<const std::uint8_t> frame);

  std::uint64_t send_counter() const { return send_counter_; }
  std::uint64_t last_received() const { return last_received_; }

 private:
  AesGcmKey key_;
  std::uint64_t send_counter_ = 0;
  std::uint64_t last_received_ = 0;
  std::uint8_t send_direction_;
  std::uint8_t receive_direction_;
};

// A session's cipher with the lock its tasks share.
struct LockedSessionCipher {
  LockedSessionCipher(const SessionKey& session_key, SessionRole role) : cipher(session_key, role) {}
  std::mutex mutex;
  SessionCipher cipher;
};

class UdpCipher {
 public:
  UdpCipher(const SessionKey& session_key, SessionRole role);
  UdpCipher(const UdpCipher&) = delete;
  UdpCipher& operator=(const UdpCipher&) = delete;

  // Safe from several threads at once; each datagram gets its own counter.
  Bytes seal(std::span<const std::uint8_t> plaintext);
  // None for anything malformed, replayed, older than 63 behind the highest, or with a bad tag.
  std::optional<Bytes> open(std::span<const std::uint8_t> datagram);

 private:
  struct ReplayWindow {
    std::uint64_t highest = 0;
    std::uint64_t window = 0;
  };
  static bool window_allows(const ReplayWindow& w, std::uint64_t counter);

  AesGcmKey key_;
  std::atomic<std::uint64_t> send_counter_{0};
  std::mutex window_mutex_;
  ReplayWindow window_;
  std::uint8_t send_direction_;
  std::uint8_t receive_direction_;
};

// The direct path's key: HKDF-SHA256 without salt over the session key.
SecretBytes<32> derive_udp_key(const SessionKey& session_key);

}  // namespace wl
