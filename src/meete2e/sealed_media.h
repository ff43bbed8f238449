#pragma once
// The two sealed media formats. Both are pure functions of their inputs; the caller keeps one counter and
// one salt per outgoing stream (audio, camera, screen) and drops whatever an opener refuses.
//
// Sealed media frame (Opus audio), numbers big-endian:
//   E2 | flag (1 = video key frame, audio 0) | counter (4) | salt (6) | ciphertext | tag (16)
//   nonce: kind + 1 | salt | 00 | counter      associated data: the 12 header bytes
//
// Sealed H.264 access unit: the Annex B form stays; every NAL unit keeps its start code and header byte,
// parameter sets, delimiters and empty units stay clear, every other unit's payload becomes the escaped
//   index (1) | counter (4) | salt (6) | ciphertext | tag (16)
//   nonce: 02 | salt | index | counter         associated data: NAL header | index | counter | salt
// The index is the unit's position in the access unit (clear units counted), so an access unit holds at
// most 256 units; all sealed units of one access unit carry the same counter and salt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"
#include "base/text.h"
#include "meete2e/media_keys.h"

namespace wl {

inline constexpr std::uint8_t kSealedMediaMarker = 0xE2;
inline constexpr std::size_t kSealedMediaHeaderSize = 12;
inline constexpr std::size_t kSealedNalBodyHeaderSize = 11;
inline constexpr std::size_t kMaxNalUnitsPerAccessUnit = 256;

// Empty only when libcrypto itself fails.
Bytes seal_media_frame(const MediaKeys& keys, MediaKind kind, const StreamSalt& salt, std::uint32_t counter,
                       std::uint8_t flag, std::span<const std::uint8_t> payload);
// The payload of an audio frame; absent for anything short, unmarked or not opening (an empty payload too).
std::optional<Bytes> open_audio_frame(const MediaKeys& keys, std::span<const std::uint8_t> frame);

// Data without a start code comes back as it is; more than 256 NAL units fail.
Result<Bytes> seal_h264_access_unit(const MediaKeys& keys, const StreamSalt& salt, std::uint32_t counter,
                                    std::span<const std::uint8_t> access_unit);
// The access unit again; absent when any unit is malformed or does not open, when the units disagree on
// counter or salt, or when an index is not the unit's position.
std::optional<Bytes> open_h264_access_unit(const MediaKeys& keys, std::span<const std::uint8_t> sealed);

}  // namespace wl
