#pragma once
// The keys of one meeting's end-to-end media encryption. Every participant derives the same AES-256-GCM key
// for audio and for video from the 32-byte meeting secret; the secret itself reaches this code as bytes
// (its text form belongs to the meeting record).
//
// All participants seal under the same two keys, so each outgoing stream (audio, camera, screen) also
// carries a random salt of its own, drawn once per stream and session: two senders that both start their
// counters at 0 still never share a nonce.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "crypto/primitives.h"
#include "crypto/sealing.h"

namespace wl {

inline constexpr std::size_t kMeetingSecretSize = 32;
inline constexpr std::size_t kStreamSaltSize = 6;

using MeetingSecret = SecretBytes<kMeetingSecretSize>;
using StreamSalt = std::array<std::uint8_t, kStreamSaltSize>;

enum class MediaKind : std::uint8_t { audio = 0, video = 1 };

// Immutable once built; copies share the two prepared keys.
struct MediaKeys {
  std::shared_ptr<const AesGcmKey> audio;
  std::shared_ptr<const AesGcmKey> video;
  MeetingSecret secret;

  const AesGcmKey& cipher(MediaKind kind) const { return kind == MediaKind::audio ? *audio : *video; }
};

// HKDF-SHA256: extract with the system's fixed salt label over the secret, expand with `label` to the key.
Result<std::unique_ptr<AesGcmKey>> derive_media_key(std::span<const std::uint8_t, kMeetingSecretSize> secret,
                                                    std::span<const std::uint8_t> label);
Result<MediaKeys> derive_media_keys(std::span<const std::uint8_t, kMeetingSecretSize> secret);

// A fresh salt from the system's random source, for one outgoing stream of one session.
StreamSalt new_stream_salt();

}  // namespace wl
