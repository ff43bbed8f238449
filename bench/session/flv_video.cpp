/*
 * Cuts an FLV stream that arrives in pieces of any size into H.264 access units with start codes.
 * feed gathers the bytes in pending_, gets past the file header once, then takes whole tags and
 * leaves a partial one for the next call. The configuration tag must come before the pictures,
 * since it sets the NAL length size and the parameter sets that read_video_tag uses. A call that
 * fails returns none of the units it had already completed.
 */
#include "session/flv_video.h"

#include <algorithm>
#include <array>
#include <string>

namespace wl::bench {

namespace {

constexpr std::size_t kFileHeader = 9;
constexpr std::size_t kTagHeader = 11;
constexpr std::size_t kTagTrailer = 4;  // the size of the tag just read
constexpr std::uint8_t kVideoTag = 9;
constexpr std::uint8_t kAvcCodec = 7;
constexpr std::uint8_t kKeyPicture = 1;
constexpr std::uint8_t kSequenceHeader = 0;
constexpr std::uint8_t kNalUnits = 1;
constexpr std::size_t kVideoDataHeader = 5;  // frame type and codec, packet type, composition time
constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};

// The bytes 01 02 03 give 0x010203, which is 66051. More than four bytes would push the first ones
// out of the value.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// FLV puts a length before each NAL unit; here a start code takes its place.
void append_nal(Bytes& out, std::span<const std::uint8_t> nal) {
  out.insert(out.end(), kStartCode.begin(), kStartCode.end());
  out.insert(out.end(), nal.begin(), nal.end());
}

// Reads `count` parameter sets, each behind a 16-bit length, from record[at...]; false when it is cut short.
bool read_parameter_sets(std::span<const std::uint8_t> record, std::size_t& at, std::size_t count, Bytes& out) {
  for (std::size_t i = 0; i < count; ++i) {
    // Both bounds are checked before subspan, which has undefined behaviour past the end.
    if (at + 2 > record.size()) return false;
    const std::size_t length = big_endian(record.subspan(at, 2));
    at += 2;
    if (at + length > record.size()) return false;
    append_nal(out, record.subspan(at, length));
    at += length;
  }
  return true;
}

}  // namespace

Result<std::vector<Bytes>> FlvVideoReader::feed(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::vector<Bytes> units;
  if (!header_read_) {
    if (Status header = read_header(); !header) return header.error();
  }
  // A tag's size is known only once its 11-byte header is there. consumed_ marks the progress, so
  // the buffer is shifted once per call and not once per tag.
  while (header_read_ && pending_.size() - consumed_ >= kTagHeader) {
    const std::span<const std::uint8_t> rest(pending_.data() + consumed_, pending_.size() - consumed_);
    const std::size_t data_size = big_endian(rest.subspan(1, 3));
    // A tag with 100 bytes of data is taken when 11 + 100 + 4 = 115 bytes are there.
    if (rest.size() < kTagHeader + data_size + kTagTrailer) break;
    // Audio and script tags are passed over by their length alone.
    if (rest[0] == kVideoTag) {
      if (Status read = read_video_tag(rest.subspan(kTagHeader, data_size), units); !read) return read.error();
    }
    consumed_ += kTagHeader + data_size + kTagTrailer;
  }
  // Only now may pending_ change, because the spans handed to read_video_tag point into it.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
  return units;
}

Status FlvVideoReader::read_header() {
  // Success without header_read_ means that more bytes are needed; feed then skips its loop and
  // returns no units.
  if (pending_.size() < kFileHeader) return {};
  if (pending_[0] != 'F' || pending_[1] != 'L' || pending_[2] != 'V') return fail("kein FLV-Datenstrom");
  // The header states its own length in bytes 5 to 8. With the usual 9, and the 4-byte size field
  // behind it, the first tag starts at offset 13.
  const std::size_t header_size = big_endian(std::span(pending_).subspan(5, 4));
  if (header_size < kFileHeader) return fail("FLV-Kopf zu kurz");
  if (pending_.size() < header_size + kTagTrailer) return {};
  consumed_ = header_size + kTagTrailer;
  header_read_ = true;
  return {};
}

Status FlvVideoReader::read_video_tag(std::span<const std::uint8_t> data, std::vector<Bytes>& units) {
  if (data.size() < kVideoDataHeader) return fail("FLV-Videoblock zu kurz");
  // The low half of the first byte is the codec, the high half the frame type: 0x17 is an H.264
  // key picture, 0x27 an H.264 picture that is not a key picture.
  if ((data[0] & 0x0f) != kAvcCodec) return fail("FLV-Video ist nicht H.264");
  const bool key = (data[0] >> 4) == kKeyPicture;
  const auto payload = data.subspan(kVideoDataHeader);
  if (data[1] == kSequenceHeader) return read_decoder_configuration(payload);
  if (data[1] != kNalUnits) return {};  // end of sequence
  // With the parameter sets in front, a decoder can start at any key picture.
  Bytes unit = key ? parameter_sets_ : Bytes{};
  for (std::size_t at = 0; at < payload.size();) {
    if (at + nal_length_size_ > payload.size()) return fail("FLV-Videoblock: NAL-Laenge abgeschnitten");
    const std::size_t length = big_endian(payload.subspan(at, nal_length_size_));
    at += nal_length_size_;
    if (at + length > payload.size()) return fail("FLV-Videoblock: NAL abgeschnitten");
    append_nal(unit, payload.subspan(at, length));
    at += length;
  }
  // A tag without NAL units gives no unit, unless it is a key picture with stored parameter sets.
  if (!unit.empty()) units.push_back(std::move(unit));
  return {};
}

// AVCDecoderConfigurationRecord: version, profile, compatibility, level, NAL length size - 1 (low two bits),
// the count of sequence parameter sets (low five bits) and those sets, then the picture parameter sets.
Status FlvVideoReader::read_decoder_configuration(std::span<const std::uint8_t> record) {
  constexpr std::size_t kFixedPart = 6;
  if (record.size() < kFixedPart) return fail("H.264-Konfiguration im FLV zu kurz");
  // The two bits hold 0 to 3 for lengths of 1 to 4 bytes, so 0xff gives 4.
  nal_length_size_ = (record[4] & 0x03u) + 1u;
  Bytes sets;
  std::size_t at = kFixedPart;
  const Error cut_short = fail("H.264-Konfiguration im FLV abgeschnitten");
  // There must be a byte left after the sequence sets, as the next statement reads the number of
  // picture sets from it.
  if (!read_parameter_sets(record, at, record[5] & 0x1fu, sets) || at >= record.size()) return cut_short;
  const std::size_t picture_sets = record[at++];
  if (!read_parameter_sets(record, at, picture_sets, sets)) return cut_short;
  // The sets are replaced only after the whole record was read, so a truncated one leaves the
  // earlier sets in place.
  parameter_sets_ = std::move(sets);
  return {};
}

}  // namespace wl::bench
