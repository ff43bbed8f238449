/*
 * Reads and writes RTCP packets in network byte order. parse_rtcp_compound cuts a buffer into
 * packets by their length fields, strips padding and passes each to read_one, which picks a reader
 * by packet type and yields nothing for types it does not handle. Packet bodies are read through
 * Reader, which does no bounds checks of its own, so the size must be established before bytes are
 * taken. Each serialiser appends to the caller's buffer: begin writes a header with an empty
 * length, the body follows, and finish pads to a word and fills the length in.
 */
#include "platform/webrtc/rtcp.h"

#include <algorithm>

namespace wl::webrtc {
namespace {

constexpr std::uint8_t kSr = 200, kRr = 201, kSdes = 202, kRtpfb = 205, kPsfb = 206;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  // at_ stays within the span as long as callers check first, so this subtraction cannot wrap.
  bool has(std::size_t n) const { return b_.size() - at_ >= n; }
  std::size_t left() const { return b_.size() - at_; }
  std::uint8_t u8() { return b_[at_++]; }
  std::uint16_t u16() {
    std::uint16_t v = static_cast<std::uint16_t>((b_[at_] << 8) | b_[at_ + 1]);
    at_ += 2;
    return v;
  }
  std::uint32_t u24() {
    std::uint32_t v = (static_cast<std::uint32_t>(b_[at_]) << 16) | (b_[at_ + 1] << 8) | b_[at_ + 2];
    at_ += 3;
    return v;
  }
  std::uint32_t u32() {
    // Read in its own statement so that the high half is taken before the low one.
    std::uint32_t hi = u16();
    return (hi << 16) | u16();
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

void put8(Bytes& o, std::uint8_t v) { o.push_back(v); }
void put16(Bytes& o, std::uint16_t v) {
  o.push_back(static_cast<std::uint8_t>(v >> 8));
  o.push_back(static_cast<std::uint8_t>(v));
}
void put24(Bytes& o, std::uint32_t v) {
  o.push_back(static_cast<std::uint8_t>(v >> 16));
  put16(o, static_cast<std::uint16_t>(v));
}
void put32(Bytes& o, std::uint32_t v) {
  put16(o, static_cast<std::uint16_t>(v >> 16));
  put16(o, static_cast<std::uint16_t>(v));
}

// Writes the common header with a placeholder length; `finish` pads and fills it in.
std::size_t begin(Bytes& o, std::uint8_t count_or_format, std::uint8_t type) {
  // The buffer may already hold earlier packets, so finish needs this offset to measure and patch
  // only its own packet.
  std::size_t start = o.size();
  put8(o, static_cast<std::uint8_t>(0x80 | (count_or_format & 31)));
  put8(o, type);
  put16(o, 0);
  return start;
}
void finish(Bytes& o, std::size_t start, bool padding_bit = false) {
  std::size_t pad = (4 - (o.size() - start) % 4) % 4;
  for (std::size_t i = 0; i < pad; ++i) o.push_back(0);
  // With the bit set, the last pad byte holds the pad count, so a reader can tell padding from
  // content. Without it the zeros count as part of the body.
  if (padding_bit && pad) {
    o[start] |= 0x20;
    o.back() = static_cast<std::uint8_t>(pad);
  }
  // The field counts 32-bit words minus one: a 22-byte packet is padded to 24 bytes and gets 5.
  std::size_t words = (o.size() - start) / 4 - 1;
  o[start + 2] = static_cast<std::uint8_t>(words >> 8);
  o[start + 3] = static_cast<std::uint8_t>(words);
}

ReportBlock read_block(Reader& r) {
  ReportBlock b;
  b.ssrc = r.u32();
  b.fraction_lost = r.u8();
  std::uint32_t lost = r.u24();
  // The count is 24-bit signed, so bit 23 is spread upwards: 0xFFFFFE becomes -2.
  b.cumulative_lost = static_cast<std::int32_t>(lost & 0x800000 ? lost | 0xFF000000u : lost);
  b.highest_sequence = r.u32();
  b.jitter = r.u32();
  b.last_sender_report = r.u32();
  b.delay_since_last_sender_report = r.u32();
  return b;
}
void put_block(Bytes& o, const ReportBlock& b) {
  put32(o, b.ssrc);
  put8(o, b.fraction_lost);
  // Clamping first keeps a value outside 24 bits at the nearest limit instead of letting the mask
  // change its sign; -1 goes out as 0xFFFFFF.
  put24(o, static_cast<std::uint32_t>(std::clamp(b.cumulative_lost, -0x800000, 0x7FFFFF)) & 0xFFFFFF);
  put32(o, b.highest_sequence);
  put32(o, b.jitter);
  put32(o, b.last_sender_report);
  put32(o, b.delay_since_last_sender_report);
}

std::optional<std::vector<ReportBlock>> read_blocks(Reader& r, std::size_t count) {
  // A block takes 24 bytes, so one check covers the whole loop. A count larger than the data
  // rejects the report rather than returning some of its blocks.
  if (!r.has(count * 24)) return std::nullopt;
  std::vector<ReportBlock> blocks;
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(read_block(r));
  return blocks;
}

std::optional<RtcpPacket> read_rtpfb(std::uint8_t format, std::span<const std::uint8_t> whole, Reader& r) {
  if (format == 15) {
    // Takes the whole packet, not the reader, because parse_transport_feedback checks the common
    // header itself.
    auto fb = parse_transport_feedback(whole);
    if (!fb) return std::nullopt;
    return *fb;
  }
  if (format != 1 || !r.has(8)) return std::nullopt;
  Nack n;
  n.sender_ssrc = r.u32();
  n.media_ssrc = r.u32();
  while (r.has(4)) {
    std::uint16_t pid = r.u16(), blp = r.u16();
    // One entry can name 17 packets, its pid and 16 bits, so reading stops before an entry that
    // might pass the cap; the sequences already read are kept.
    if (n.sequences.size() + 17 > kMaxNackedPerPacket) break;
    n.sequences.push_back(pid);
    // Bit i stands for pid + i + 1, wrapping at 16 bits: pid 100 with blp 0x0005 gives 100, 101
    // and 103.
    for (int i = 0; i < 16; ++i)
      if (blp & (1u << i)) n.sequences.push_back(static_cast<std::uint16_t>(pid + i + 1));
  }
  return n;
}

std::optional<RtcpPacket> read_psfb(std::uint8_t format, Reader& r) {
  if (!r.has(8)) return std::nullopt;
  std::uint32_t sender = r.u32(), media = r.u32();
  if (format == 1) return PictureLoss{sender, media};
  if (format == 4) {
    FullIntraRequest f{sender, {}};
    while (r.has(8) && f.entries.size() < 64) {
      std::uint32_t ssrc = r.u32();
      std::uint8_t seq = r.u8();
      // Skips the three reserved bytes that fill the entry to 8.
      r.u24();
      f.entries.emplace_back(ssrc, seq);
    }
    return f;
  }
  if (format == 15) {
    // The 8 bytes checked here cover the identifier, the SSRC count and the 24-bit rate.
    if (!r.has(8) || r.u32() != 0x52454D42) return std::nullopt;  // "REMB"
    std::uint8_t count = r.u8();
    std::uint32_t br = r.u24();
    // The rate is a 6-bit exponent over an 18-bit mantissa: exponent 2 and mantissa 250000 give
    // 1000000 bit/s. The exponent is at most 63, so the shift stays below the 64-bit width.
    Remb remb{sender, static_cast<std::uint64_t>(br & 0x3FFFF) << (br >> 18), {}};
    if (!r.has(4u * count)) return std::nullopt;
    for (int i = 0; i < count; ++i) remb.ssrcs.push_back(r.u32());
    return remb;
  }
  return std::nullopt;
}

// Needs at least the 4 header bytes, which parse_rtcp_compound ensures even after removing
// padding. The low five bits of the first byte are a block count for reports and a format for
// feedback.
std::optional<RtcpPacket> read_one(std::span<const std::uint8_t> p) {
  std::uint8_t count = p[0] & 31, type = p[1];
  Reader r(p.subspan(4));
  switch (type) {
    case kSr: {
      // The sender's SSRC and its 20 bytes of sender information come before the report blocks.
      if (!r.has(24)) return std::nullopt;
      SenderReport s;
      s.ssrc = r.u32();
      s.ntp_time = (static_cast<std::uint64_t>(r.u32()) << 32) | r.u32();
      s.rtp_timestamp = r.u32();
      s.packet_count = r.u32();
      s.octet_count = r.u32();
      auto blocks = read_blocks(r, count);
      if (!blocks) return std::nullopt;
      s.reports = std::move(*blocks);
      return s;
    }
    case kRr: {
      if (!r.has(4)) return std::nullopt;
      ReceiverReport rr{r.u32(), {}};
      auto blocks = read_blocks(r, count);
      if (!blocks) return std::nullopt;
      rr.reports = std::move(*blocks);
      return rr;
    }
    case kRtpfb:
      return read_rtpfb(count, p, r);
    case kPsfb:
      return read_psfb(count, r);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<RtcpPacket> parse_rtcp_compound(std::span<const std::uint8_t> c) {
  std::vector<RtcpPacket> out;
  std::size_t at = 0;
  while (c.size() - at >= 4) {
    if ((c[at] >> 6) != 2) break;
    // A length field of 6 means 7 words, or 28 bytes, header included.
    std::size_t length = (static_cast<std::size_t>((c[at + 2] << 8) | c[at + 3]) + 1) * 4;
    if (length > c.size() - at) break;
    auto packet = c.subspan(at, length);
    if (c[at] & 0x20) {  // padding: the last byte counts it
      std::size_t padding = packet.back();
      // Padding counts its own last byte, so zero is invalid, and it may not reach into the 4-byte
      // header.
      if (padding == 0 || padding > length - 4) break;
      packet = packet.first(length - padding);
    }
    // A packet that read_one cannot use is stepped over and parsing goes on; only bad framing ends
    // the loop.
    if (auto p = read_one(packet)) out.push_back(std::move(*p));
    at += length;
  }
  return out;
}

std::optional<TransportFeedback> parse_transport_feedback(std::span<const std::uint8_t> p) {
  // 20 bytes hold the common header and the fixed fields up to feedback_count, so those are read
  // without further checks.
  if (p.size() < 20 || (p[0] & 31) != 15 || p[1] != kRtpfb) return std::nullopt;
  Reader r(p.subspan(4));
  TransportFeedback f;
  f.sender_ssrc = r.u32();
  f.media_ssrc = r.u32();
  f.base_sequence = r.u16();
  std::size_t status_count = r.u16();
  std::uint32_t ref = r.u24();
  f.reference_time = static_cast<std::int32_t>(ref & 0x800000 ? ref | 0xFF000000u : ref);
  f.feedback_count = r.u8();
  if (status_count == 0 || status_count > kMaxFeedbackStatuses) return std::nullopt;
  // The status chunks come first and the arrival deltas after them, so all symbols are gathered
  // before the first delta can be found.
  std::vector<std::uint8_t> symbols;
  symbols.reserve(status_count);
  while (symbols.size() < status_count) {
    if (!r.has(2)) return std::nullopt;
    std::uint16_t chunk = r.u16();
    // Run-length chunk: 2 bits of symbol and 13 bits of run. 0x2005 means symbol 1 five times.
    if (!(chunk & 0x8000)) {
      std::uint8_t symbol = (chunk >> 13) & 3;
      std::size_t run = chunk & 0x1FFF;
      if (run == 0) return std::nullopt;
      for (std::size_t i = 0; i < run && symbols.size() < status_count; ++i) symbols.push_back(symbol);
    } else if (chunk & 0x4000) {
      // Seven 2-bit symbols, highest bits first. Slots beyond status_count in the last chunk are
      // filler and are dropped.
      for (int i = 0; i < 7 && symbols.size() < status_count; ++i) symbols.push_back((chunk >> (12 - 2 * i)) & 3);
    } else {
      // Fourteen 1-bit symbols, which can only say not received or received with a small delta.
      for (int i = 0; i < 14 && symbols.size() < status_count; ++i) symbols.push_back((chunk >> (13 - i)) & 1);
    }
  }
  std::int64_t time = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    TransportFeedback::Arrival a{static_cast<std::uint16_t>(f.base_sequence + i), std::nullopt};
    if (symbols[i] == 1) {
      if (!r.has(1)) return std::nullopt;
      // Deltas are 250 us steps added up from the reference time over received packets only: 4 and
      // then -2 give 1000 us and 500 us. The one-byte form is unsigned; going back in time takes
      // the two-byte form below.
      time += 250 * static_cast<std::int64_t>(r.u8());
      a.arrival_us = time;
    } else if (symbols[i] == 2) {
      if (!r.has(2)) return std::nullopt;
      time += 250 * static_cast<std::int64_t>(static_cast<std::int16_t>(r.u16()));
      a.arrival_us = time;
    } else if (symbols[i] == 3) {
      return std::nullopt;
    }
    f.packets.push_back(a);
  }
  return f;
}

void append_sender_report(Bytes& o, const SenderReport& s) {
  // The count has five bits, so begin would mask 32 to 0. The cap here must match the loop's;
  // reports past the 31st are left out.
  auto start = begin(o, static_cast<std::uint8_t>(std::min<std::size_t>(s.reports.size(), 31)), kSr);
  put32(o, s.ssrc);
  put32(o, static_cast<std::uint32_t>(s.ntp_time >> 32));
  put32(o, static_cast<std::uint32_t>(s.ntp_time));
  put32(o, s.rtp_timestamp);
  put32(o, s.packet_count);
  put32(o, s.octet_count);
  for (std::size_t i = 0; i < s.reports.size() && i < 31; ++i) put_block(o, s.reports[i]);
  finish(o, start);
}

void append_receiver_report(Bytes& o, const ReceiverReport& rr) {
  auto start = begin(o, static_cast<std::uint8_t>(std::min<std::size_t>(rr.reports.size(), 31)), kRr);
  put32(o, rr.ssrc);
  for (std::size_t i = 0; i < rr.reports.size() && i < 31; ++i) put_block(o, rr.reports[i]);
  finish(o, start);
}

void append_sdes_cname(Bytes& o, std::uint32_t ssrc, const std::string& cname) {
  auto start = begin(o, 1, kSdes);
  put32(o, ssrc);
  // Item type 1 is CNAME; the length that follows is one byte, hence the cut at 255.
  put8(o, 1);
  put8(o, static_cast<std::uint8_t>(std::min<std::size_t>(cname.size(), 255)));
  o.insert(o.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(cname.size(), 255)));
  put8(o, 0);  // end of the item list; `finish` pads to the word
  finish(o, start);
}

void append_nack(Bytes& o, const Nack& n) {
  auto start = begin(o, 1, kRtpfb);
  put32(o, n.sender_ssrc);
  put32(o, n.media_ssrc);
  std::size_t i = 0;
  while (i < n.sequences.size()) {
    std::uint16_t pid = n.sequences[i++];
    std::uint16_t blp = 0;
    while (i < n.sequences.size()) {
      // The 16-bit difference survives wraparound: 0 after 65535 gives 1. A duplicate gives 0 and
      // starts a new entry, as does a number more than 16 ahead, so ascending input packs
      // tightest.
      std::uint16_t d = static_cast<std::uint16_t>(n.sequences[i] - pid);
      if (d < 1 || d > 16) break;
      blp |= static_cast<std::uint16_t>(1u << (d - 1));
      ++i;
    }
    put16(o, pid);
    put16(o, blp);
  }
  finish(o, start);
}

void append_picture_loss(Bytes& o, const PictureLoss& p) {
  auto start = begin(o, 1, kPsfb);
  put32(o, p.sender_ssrc);
  put32(o, p.media_ssrc);
  finish(o, start);
}

void append_full_intra_request(Bytes& o, const FullIntraRequest& f) {
  auto start = begin(o, 4, kPsfb);
  put32(o, f.sender_ssrc);
  // The media SSRC field stays zero because each entry names its own target.
  put32(o, 0);
  for (const auto& [ssrc, seq] : f.entries) {
    put32(o, ssrc);
    put8(o, seq);
    put24(o, 0);
  }
  finish(o, start);
}

void append_remb(Bytes& o, const Remb& r) {
  auto start = begin(o, 15, kPsfb);
  put32(o, r.sender_ssrc);
  put32(o, 0);
  put32(o, 0x52454D42);
  put8(o, static_cast<std::uint8_t>(std::min<std::size_t>(r.ssrcs.size(), 255)));
  std::uint64_t mantissa = r.bits_per_second;
  std::uint32_t exponent = 0;
  // Halves the rate until it fits 18 bits, rounding down: 1000000 becomes 250000 with exponent 2.
  // A 64-bit rate needs at most 46 halvings, which fits the 6-bit exponent.
  while (mantissa > 0x3FFFF) {
    mantissa >>= 1;
    ++exponent;
  }
  put24(o, (exponent << 18) | static_cast<std::uint32_t>(mantissa));
  for (std::size_t i = 0; i < r.ssrcs.size() && i < 255; ++i) put32(o, r.ssrcs[i]);
  finish(o, start);
}

// Status i is taken to belong to base_sequence + i, and the sequence stored in an arrival is not
// looked at, so lost packets need their own entries without arrival_us. Entries beyond the
// returned count were not written; 0 means nothing was appended.
std::size_t append_transport_feedback(Bytes& o, const TransportFeedback& f) {
  std::vector<std::uint8_t> symbols;
  Bytes deltas;
  std::int64_t previous = 0;  // in 250 us units from the reference
  for (const auto& a : f.packets) {
    if (symbols.size() >= kMaxFeedbackStatuses) break;
    if (!a.arrival_us) {
      symbols.push_back(0);
      continue;
    }
    std::int64_t ticks = *a.arrival_us / 250;
    // Subtracting rounded absolute times, not rounding each difference, keeps rounding errors from
    // adding up over the packet.
    std::int64_t d = ticks - previous;
    if (d >= 0 && d <= 255) {
      symbols.push_back(1);
      deltas.push_back(static_cast<std::uint8_t>(d));
    } else if (d >= -32768 && d <= 32767) {
      symbols.push_back(2);
      put16(deltas, static_cast<std::uint16_t>(static_cast<std::int16_t>(d)));
    } else {
      break;
    }
    previous = ticks;
  }
  while (!symbols.empty() && symbols.back() == 0) symbols.pop_back();  // feedback ends at a received packet
  if (symbols.empty()) return 0;
  auto start = begin(o, 15, kRtpfb);
  put32(o, f.sender_ssrc);
  put32(o, f.media_ssrc);
  put16(o, f.base_sequence);
  put16(o, static_cast<std::uint16_t>(symbols.size()));
  put24(o, static_cast<std::uint32_t>(f.reference_time) & 0xFFFFFF);
  put8(o, f.feedback_count);
  for (std::size_t i = 0; i < symbols.size(); i += 7) {
    // Uses only 2-bit vector chunks: symbols 1, 0, 2 give 0xD200. Unfilled slots stay zero and lie
    // beyond the status count.
    std::uint16_t chunk = 0xC000;
    for (std::size_t k = 0; k < 7 && i + k < symbols.size(); ++k)
      chunk |= static_cast<std::uint16_t>(symbols[i + k] << (12 - 2 * k));
    put16(o, chunk);
  }
  o.insert(o.end(), deltas.begin(), deltas.end());
  // The deltas may end off a word boundary, so the padding is declared in the header.
  finish(o, start, true);
  return symbols.size();
}

}  // namespace wl::webrtc
