/*
 * Seals and opens Opus frames and H.264 access units with AES-GCM under the meeting's keys. A
 * media frame is one sealed block behind a clear header; an access unit is split into NAL units,
 * each payload is sealed on its own, and the result is escaped so that it stays a valid Annex B
 * stream. The nonce and the associated data are rebuilt from bytes carried in the output, so an
 * opener needs nothing but the keys. No state is kept between calls: counter and salt come from
 * the caller, and a pair of them must not repeat for one stream kind.
 */
#include "meete2e/sealed_media.h"

#include <algorithm>
#include <array>

#include <string>
#include "meete2e/annexb.h"

namespace wl {

namespace {

constexpr std::size_t kMinSealedFrameSize = kSealedMediaHeaderSize + kAesGcmTagSize;  // 28: an empty payload
constexpr std::size_t kMinSealedNalBodySize = kSealedNalBodyHeaderSize + kAesGcmTagSize;  // 27
constexpr std::uint8_t kVideoNonceByte = 0x02;

// Most significant byte first, whatever the host order: 0x01020304 is stored as 01 02 03 04.
void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Takes salt and counter as pointers into the header bytes, so sealer and opener feed in exactly
// what travels in the frame. Byte 7 stays zero here; nal_nonce puts the unit index there.
AesGcmNonce frame_nonce(MediaKind kind, const std::uint8_t* salt, const std::uint8_t* counter) {
  AesGcmNonce nonce{};
  nonce[0] = static_cast<std::uint8_t>(static_cast<unsigned>(kind) + 1);
  std::copy_n(salt, kStreamSaltSize, nonce.begin() + 1);
  std::copy_n(counter, 4, nonce.begin() + 8);
  return nonce;
}

// Parameter sets and delimiters stay readable for the stack; so does a unit without payload.
bool stays_clear(std::uint8_t header, std::size_t payload_size) {
  // The low five bits are the NAL type: 0x67 gives 7 and stays clear, 0x65 gives 5 and is sealed.
  const unsigned type = header & 0x1F;
  return type == 7 || type == 8 || type == 9 || payload_size == 0;
}

// The zero bytes right in front of a body: the start code ends in 01, so only a zero header counts.
unsigned zeros_before_body(std::uint8_t header) { return header == 0 ? 1 : 0; }

// The body header (index, counter, salt) as it is written and as the associated data continues it.
using NalBodyHeader = std::array<std::uint8_t, kSealedNalBodyHeaderSize>;

// Offsets 0, 1 and 5 are read back by nal_nonce and open_nal_payload, so a change of layout has to
// be made in all three.
NalBodyHeader nal_body_header(std::uint8_t index, std::uint32_t counter, const StreamSalt& salt) {
  NalBodyHeader head{};
  head[0] = index;
  put_u32(head.data() + 1, counter);
  std::copy(salt.begin(), salt.end(), head.begin() + 5);
  return head;
}

// Units of one access unit share salt and counter; the index in byte 7 is what keeps their nonces
// apart under the one video key.
AesGcmNonce nal_nonce(const NalBodyHeader& head) {
  AesGcmNonce nonce{};
  nonce[0] = kVideoNonceByte;
  std::copy_n(head.begin() + 5, kStreamSaltSize, nonce.begin() + 1);
  nonce[7] = head[0];
  std::copy_n(head.begin() + 1, 4, nonce.begin() + 8);
  return nonce;
}

// The NAL header travels in the clear, but as associated data it is covered by the tag: a changed
// type or reference bit makes the unit fail to open.
std::array<std::uint8_t, 1 + kSealedNalBodyHeaderSize> nal_aad(std::uint8_t nal_header, const NalBodyHeader& head) {
  std::array<std::uint8_t, 1 + kSealedNalBodyHeaderSize> aad{};
  aad[0] = nal_header;
  std::copy(head.begin(), head.end(), aad.begin() + 1);
  return aad;
}

std::span<const std::uint8_t> range(std::span<const std::uint8_t> data, std::size_t from, std::size_t to) {
  return data.subspan(from, to - from);
}

// A three-byte start code after a body that ends in zero would be read back as a four-byte one taking
// that zero; such a start code is written with four bytes.
void append_start_code(std::span<const std::uint8_t> code, Bytes& out) {
  // With out ending in 00 and the code 00 00 01, the stream becomes 00 | 00 00 00 01, and the
  // splitter leaves the first zero with the body. Without the extra byte the tag would lose its
  // last byte on reading.
  if (code.size() == 3 && !out.empty() && out.back() == 0) out.push_back(0);
  out.insert(out.end(), code.begin(), code.end());
}

// Encrypts first and escapes afterwards, so nonce and associated data are built from the unescaped
// header. On an error the caller has already written the start code and NAL header to out and must
// discard it.
Status seal_nal_payload(const MediaKeys& keys, std::uint8_t nal_header, const NalBodyHeader& head,
                        std::span<const std::uint8_t> payload, Bytes& out) {
  const auto aad = nal_aad(nal_header, head);
  auto sealed = aes_gcm_seal_aad(*keys.video, nal_nonce(head), payload, aad);
  if (!sealed) return sealed.error();
  // The zero count runs on from the header into the ciphertext: if the salt ends in 00 00 and the
  // ciphertext starts with 01, the 03 still goes in between.
  const unsigned zeros = append_escaped(head, zeros_before_body(nal_header), out);
  append_escaped(*sealed, zeros, out);
  return {};
}

// What the first sealed unit of an access unit says; every later one must say the same.
struct AccessUnitStamp {
  // Stays false until the first sealed unit has been read; clear units never touch the stamp.
  bool seen = false;
  std::uint32_t counter = 0;
  StreamSalt salt{};
};

// Undoes the escaping, checks size, position and stamp, and decrypts last. The stamp is taken
// before the tag is verified, which is harmless to the result because a unit that fails to open
// ends the whole access unit.
std::optional<Bytes> open_nal_payload(const MediaKeys& keys, std::uint8_t nal_header, std::size_t position,
                                      std::span<const std::uint8_t> payload, AccessUnitStamp& stamp) {
  const Bytes body = unescaped(payload, zeros_before_body(nal_header));
  if (body.size() < kMinSealedNalBodySize) return std::nullopt;
  NalBodyHeader head{};
  std::copy_n(body.begin(), head.size(), head.begin());
  const std::uint32_t counter = get_u32(head.data() + 1);
  StreamSalt salt{};
  std::copy_n(head.begin() + 5, salt.size(), salt.begin());
  // The position is part of the format, so units that were swapped, dropped from the middle or
  // repeated no longer match their index.
  if (head[0] != position) return std::nullopt;
  if (stamp.seen && (counter != stamp.counter || salt != stamp.salt)) return std::nullopt;
  stamp = {true, counter, salt};
  const auto aad = nal_aad(nal_header, head);
  auto opened = aes_gcm_open_aad(*keys.video, nal_nonce(head),
                                 std::span<const std::uint8_t>(body).subspan(head.size()), aad);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace

Bytes seal_media_frame(const MediaKeys& keys, MediaKind kind, const StreamSalt& salt, std::uint32_t counter,
                       std::uint8_t flag, std::span<const std::uint8_t> payload) {
  // The header has to be complete before sealing, since it is both the source of the nonce's salt
  // and counter and the associated data.
  std::array<std::uint8_t, kSealedMediaHeaderSize> header{};
  header[0] = kSealedMediaMarker;
  header[1] = flag;
  put_u32(header.data() + 2, counter);
  std::copy(salt.begin(), salt.end(), header.begin() + 6);
  auto sealed = aes_gcm_seal_aad(keys.cipher(kind), frame_nonce(kind, salt.data(), header.data() + 2), payload,
                                 header);
  if (!sealed) return {};
  Bytes frame(header.begin(), header.end());
  frame.insert(frame.end(), sealed->begin(), sealed->end());
  return frame;
}

std::optional<Bytes> open_audio_frame(const MediaKeys& keys, std::span<const std::uint8_t> frame) {
  // Uses <= because exactly 28 bytes would be a sealed empty payload, which is refused. The size
  // test comes first and also covers the reads of frame[0] and the header.
  if (frame.size() <= kMinSealedFrameSize || frame[0] != kSealedMediaMarker) return std::nullopt;
  const auto header = frame.first(kSealedMediaHeaderSize);
  auto opened = aes_gcm_open_aad(*keys.audio, frame_nonce(MediaKind::audio, header.data() + 6, header.data() + 2),
                                 frame.subspan(kSealedMediaHeaderSize), header);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

Result<Bytes> seal_h264_access_unit(const MediaKeys& keys, const StreamSalt& salt, std::uint32_t counter,
                                    std::span<const std::uint8_t> access_unit) {
  const auto units = split_nal_units(access_unit);
  if (units.empty()) return Bytes(access_unit.begin(), access_unit.end());
  // The index is stored in one byte, so positions 0 to 255 fit; one unit more would wrap to 0 and
  // repeat a nonce.
  if (units.size() > kMaxNalUnitsPerAccessUnit) {
    return fail("Zugriffseinheit mit " + std::to_string(units.size()) + " NAL-Einheiten (hoechstens 256)");
  }
  Bytes out;
  // An estimate that avoids regrowing: 6400 bytes in 3 units reserve 6400 + 100 + 96. Each unit
  // adds 27 bytes of header and tag, the rest is room for escapes; out still grows if that is too
  // little.
  out.reserve(access_unit.size() + access_unit.size() / 64 + units.size() * 32);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const NalUnit& unit = units[i];
    append_start_code(range(access_unit, unit.start, unit.header), out);
    if (unit.header == unit.end) continue;
    const std::uint8_t nal_header = access_unit[unit.header];
    out.push_back(nal_header);
    const auto payload = range(access_unit, unit.header + 1, unit.end);
    if (stays_clear(nal_header, payload.size())) {
      out.insert(out.end(), payload.begin(), payload.end());
      continue;
    }
    // Clear units use up positions too: after a parameter set at 0 and another at 1, the first
    // slice is sealed with index 2.
    const auto head = nal_body_header(static_cast<std::uint8_t>(i), counter, salt);
    if (auto sealed = seal_nal_payload(keys, nal_header, head, payload, out); !sealed) {
      return with_label("Versiegeln", sealed.error());
    }
  }
  return out;
}

std::optional<Bytes> open_h264_access_unit(const MediaKeys& keys, std::span<const std::uint8_t> sealed) {
  const auto units = split_nal_units(sealed);
  if (units.empty() || units.size() > kMaxNalUnitsPerAccessUnit) return std::nullopt;
  Bytes out;
  out.reserve(sealed.size());
  AccessUnitStamp stamp;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const NalUnit& unit = units[i];
    if (unit.header == unit.end) return std::nullopt;  // a start code that ends the data
    const auto code = range(sealed, unit.start, unit.header);
    // The start code is copied as received, so one that the sealer widened from three to four
    // bytes stays four bytes long.
    out.insert(out.end(), code.begin(), code.end());
    const std::uint8_t nal_header = sealed[unit.header];
    out.push_back(nal_header);
    const auto payload = range(sealed, unit.header + 1, unit.end);
    if (stays_clear(nal_header, payload.size())) {
      out.insert(out.end(), payload.begin(), payload.end());
      continue;
    }
    auto opened = open_nal_payload(keys, nal_header, i, payload, stamp);
    if (!opened) return std::nullopt;
    // Inserted without escaping: the payload was sealed as it stood in the stream, with its own
    // emulation prevention bytes still inside.
    out.insert(out.end(), opened->begin(), opened->end());
  }
  return out;
}

}  // namespace wl
