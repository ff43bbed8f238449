/*
 * Turns encoded frames into RTP packets and received packets back into frames. On the way out, the
 * writer gives all its packets one running sequence number and splits H.264 NAL units that exceed
 * the payload limit. On the way in, the assembler keeps state per SSRC: the sequence number
 * exposes losses, the timestamp groups video packets into access units and the marker bit
 * completes them. An incomplete unit is discarded whole, and the loss is remembered until the next
 * frame of that stream is delivered.
 */
#include "meetrtc/rtp_media.h"

#include "meete2e/annexb.h"

namespace wl {

namespace {

constexpr std::size_t kRtpHeaderSize = 12;
// Caps the state that incoming SSRCs can create: with 16 streams known, packets of a seventeenth
// are ignored while the known ones continue.
constexpr std::size_t kMaxStreams = 16;
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// An empty `nal` writes the start code alone; the FU-A path uses this and then adds the rebuilt
// header byte itself.
void append_nal(Bytes& unit, std::span<const std::uint8_t> nal) {
  static constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
  unit.insert(unit.end(), std::begin(kStartCode), std::end(kStartCode));
  unit.insert(unit.end(), nal.begin(), nal.end());
}

// The RTP payload after the fixed header, CSRCs, the extension and padding; none when malformed.
std::optional<std::span<const std::uint8_t>> rtp_body(std::span<const std::uint8_t> p) {
  if (p.size() < kRtpHeaderSize || (p[0] >> 6) != 2) return std::nullopt;
  // The low four bits count CSRC entries of four bytes each, so a count of 2 moves the payload
  // start from 12 to 20.
  std::size_t offset = kRtpHeaderSize + 4u * (p[0] & 0x0F);
  if ((p[0] & 0x10) != 0) {
    if (p.size() < offset + 4) return std::nullopt;
    // The extension length counts 32-bit words without its own four-byte header: a length of 1
    // skips 8 bytes.
    offset += 4 + 4u * ((std::size_t{p[offset + 2]} << 8) | p[offset + 3]);
  }
  std::size_t end = p.size();
  if ((p[0] & 0x20) != 0) {
    // The last byte gives the padding length and counts itself, so zero is malformed, as is more
    // than the packet holds.
    if (end == 0 || p[end - 1] == 0 || p[end - 1] > end) return std::nullopt;
    end -= p[end - 1];
  }
  // Catches a CSRC count, extension or padding that overlaps beyond the packet; equality is
  // allowed and gives an empty body.
  if (offset > end) return std::nullopt;
  return p.subspan(offset, end - offset);
}

}  // namespace

Bytes RtpPacketWriter::header(std::uint8_t payload_type, std::uint32_t timestamp, bool marker) {
  Bytes out;
  out.reserve(kRtpHeaderSize + kRtpPayloadLimit);
  out.push_back(0x80);
  out.push_back(static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F)));
  // The 16-bit counter wraps from 65535 to 0, which the assembler's modular comparison treats as
  // an ordinary step.
  put_u16(out, sequence_++);
  put_u32(out, timestamp);
  put_u32(out, 0);
  return out;
}

std::vector<Bytes> RtpPacketWriter::audio_packets(std::uint8_t payload_type, std::uint32_t timestamp,
                                                  std::span<const std::uint8_t> frame) {
  Bytes packet = header(payload_type, timestamp, false);
  packet.insert(packet.end(), frame.begin(), frame.end());
  return {std::move(packet)};
}

std::vector<Bytes> RtpPacketWriter::h264_packets(std::uint8_t payload_type, std::uint32_t timestamp,
                                                 std::span<const std::uint8_t> unit) {
  std::vector<std::span<const std::uint8_t>> nals;
  for (const NalUnit& n : split_nal_units(unit)) {
    // Empty units are dropped because the code below reads nal[0]. Collecting first also shows
    // which unit is last, and only its final packet carries the marker.
    if (n.end > n.header) nals.push_back(unit.subspan(n.header, n.end - n.header));
  }
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < nals.size(); ++i) {
    const auto nal = nals[i];
    const bool last_nal = i + 1 == nals.size();
    if (nal.size() <= kRtpPayloadLimit) {
      Bytes packet = header(payload_type, timestamp, last_nal);
      packet.insert(packet.end(), nal.begin(), nal.end());
      packets.push_back(std::move(packet));
      continue;
    }
    // The NAL header byte is not sent as such: its top three bits go into the indicator and its
    // type into the second byte. For 0x65 the indicator is 0x7C, and the second byte is 0x85 at
    // the start, 0x05 in the middle and 0x45 at the end.
    const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xE0) | kFuA);
    const std::uint8_t type = nal[0] & 0x1F;
    std::size_t offset = 1;
    while (offset < nal.size()) {
      // Two bytes of the limit go to the FU-A headers, leaving 1098. A 2500-byte unit has 2499
      // bytes after its header, sent as 1098, 1098 and 303.
      const std::size_t take = std::min(kRtpPayloadLimit - 2, nal.size() - offset);
      const bool start = offset == 1;
      const bool end = offset + take == nal.size();
      Bytes packet = header(payload_type, timestamp, end && last_nal);
      packet.push_back(indicator);
      packet.push_back(static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type));
      packet.insert(packet.end(), nal.begin() + static_cast<std::ptrdiff_t>(offset),
                    nal.begin() + static_cast<std::ptrdiff_t>(offset + take));
      packets.push_back(std::move(packet));
      offset += take;
    }
  }
  return packets;
}

std::optional<AssembledFrame> RtpFrameAssembler::add(std::span<const std::uint8_t> packet, bool video) {
  // Success guarantees at least the twelve header bytes, which the fixed-position reads below rely
  // on.
  const auto body = rtp_body(packet);
  if (!body) return std::nullopt;
  const std::uint8_t payload_type = packet[1] & 0x7F;
  const bool marker = (packet[1] & 0x80) != 0;
  const std::uint16_t sequence = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
  const std::uint32_t timestamp = get_u32(packet.data() + 4);
  const std::uint32_t ssrc = get_u32(packet.data() + 8);
  if (!streams_.count(ssrc) && streams_.size() >= kMaxStreams) return std::nullopt;
  Stream& s = streams_[ssrc];
  bool gap = false;
  if (s.last_sequence) {
    // Unsigned 16-bit subtraction handles the wrap: from 65535 to 0 is a step of 1, from 65535 to
    // 2 a step of 3 and so a gap, and from 10 back to 9 a step of 65535, which is dropped as late.
    const auto step = static_cast<std::uint16_t>(sequence - *s.last_sequence);
    if (step == 0 || step > 0x8000) return std::nullopt;  // a repeat or a late packet
    gap = step > 1;
    if (gap) s.loss = true;
  }
  s.last_sequence = sequence;
  if (!video) {
    if (body->empty()) return std::nullopt;
    AssembledFrame frame{payload_type, ssrc, Bytes(body->begin(), body->end()), s.loss};
    s.loss = false;
    return frame;
  }
  return add_video(s, payload_type, ssrc, timestamp, marker, gap, *body);
}

std::optional<AssembledFrame> RtpFrameAssembler::add_video(Stream& s, std::uint8_t payload_type, std::uint32_t ssrc,
                                                           std::uint32_t timestamp, bool marker, bool gap,
                                                           std::span<const std::uint8_t> body) {
  // A new timestamp while a unit is still open means its final packet was lost; the partial unit
  // is thrown away and the loss kept for the next delivered frame.
  if (s.in_unit && timestamp != s.timestamp) {
    s.loss = true;  // the previous unit never saw its marker
    s.unit.clear();
    s.broken = false;
  }
  if (!s.in_unit || timestamp != s.timestamp) {
    s.in_unit = true;
    s.timestamp = timestamp;
    s.unit.clear();
    s.broken = false;
  }
  // Whatever was lost may have belonged to this unit.
  if (gap) s.broken = true;
  if (body.empty()) {
    s.broken = true;
  } else if (const std::uint8_t type = body[0] & 0x1F; type >= 1 && type <= 23) {
    append_nal(s.unit, body);
  } else if (type == kStapA) {
    // An aggregate holds several NAL units, each behind a two-byte length. A zero length or one
    // past the end breaks the access unit.
    std::size_t at = 1;
    while (at + 2 <= body.size()) {
      const std::size_t size = (std::size_t{body[at]} << 8) | body[at + 1];
      at += 2;
      if (size == 0 || at + size > body.size()) {
        s.broken = true;
        break;
      }
      append_nal(s.unit, body.subspan(at, size));
      at += size;
    }
  } else if (type == kFuA && body.size() > 2) {
    const bool start = (body[1] & 0x80) != 0;
    if (start) {
      append_nal(s.unit, std::span<const std::uint8_t>());
      // Rebuilds the original header byte from both FU-A bytes: 0x7C and 0x85 give 0x65 again.
      s.unit.push_back(static_cast<std::uint8_t>((body[0] & 0xE0) | (body[1] & 0x1F)));
    } else if (s.unit.empty()) {
      s.broken = true;  // a fragment without its start
    }
    s.unit.insert(s.unit.end(), body.begin() + 2, body.end());
  } else {
    s.broken = true;
  }
  if (s.unit.size() > kMaxAccessUnit) s.broken = true;
  // Clearing at once keeps a broken unit from growing; `broken` stays set, so later fragments are
  // discarded too until the marker or a new timestamp.
  if (s.broken) s.unit.clear();
  if (!marker) return std::nullopt;
  s.in_unit = false;
  if (s.broken || s.unit.empty()) {
    s.loss = true;
    s.broken = false;
    s.unit.clear();
    return std::nullopt;
  }
  AssembledFrame frame{payload_type, ssrc, std::move(s.unit), s.loss};
  // A moved-from buffer has no specified content, so it is cleared before the next unit uses it.
  s.unit.clear();
  s.loss = false;
  return frame;
}

Bytes picture_loss_indication(std::uint32_t sender_ssrc, std::uint32_t media_ssrc) {
  // Version 2 with feedback format 1, then packet type 206; the length 2 counts 32-bit words less
  // one, matching the 12 bytes written.
  Bytes out{0x81, 206, 0, 2};
  put_u32(out, sender_ssrc);
  put_u32(out, media_ssrc);
  return out;
}

}  // namespace wl
