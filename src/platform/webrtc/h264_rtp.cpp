/*
 * Turns an Annex B access unit into RTP payloads and rebuilds access units from payloads handed
 * over in order. Sending starts with split_annex_b; mode 0 then copies each NAL unit whole, while
 * the other path groups small ones in aggregate and cuts large ones in put_fragments. Receiving
 * starts at push, which feeds each payload to take and closes the unit through finish on a marker
 * or a changed timestamp. Damage is kept in broken_ until the unit ends, so one bad payload costs
 * the whole unit.
 */
#include "platform/webrtc/h264_rtp.h"

namespace wl::webrtc {
namespace {

constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

// The NAL header byte is not sent as such: its top three bits go into the first byte of each
// fragment and its type into the second. With max_payload 1148 a chunk is 1146, so a NAL unit of
// 3000 bytes gives bodies of 1146, 1146 and 707. The caller passes only units larger than
// max_payload, so start and end bits never share a fragment.
void put_fragments(std::span<const std::uint8_t> nal, std::size_t max_payload, std::vector<Bytes>& out) {
  const std::uint8_t header = nal[0];
  auto body = nal.subspan(1);
  const std::size_t chunk = max_payload - 2;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    std::size_t n = std::min(chunk, body.size() - at);
    Bytes p;
    p.reserve(n + 2);
    p.push_back(static_cast<std::uint8_t>((header & 0xE0) | kFuA));
    std::uint8_t fu = header & 0x1F;
    if (at == 0) fu |= 0x80;
    if (at + n == body.size()) fu |= 0x40;
    p.push_back(fu);
    p.insert(p.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.push_back(std::move(p));
  }
}

// Packs nals[first, last) into one STAP-A, or a single NAL unit packet when it is only one.
Bytes aggregate(const std::vector<std::span<const std::uint8_t>>& nals, std::size_t first, std::size_t last) {
  if (last - first == 1) return Bytes(nals[first].begin(), nals[first].end());
  std::uint8_t nri = 0;
  // The aggregate takes the highest importance bits found among its members.
  for (std::size_t i = first; i < last; ++i) nri = std::max<std::uint8_t>(nri, nals[i][0] & 0x60);
  Bytes p{static_cast<std::uint8_t>(nri | kStapA)};
  for (std::size_t i = first; i < last; ++i) {
    // Each member is preceded by its length in two bytes, high byte first: 300 becomes 1, 44.
    p.push_back(static_cast<std::uint8_t>(nals[i].size() >> 8));
    p.push_back(static_cast<std::uint8_t>(nals[i].size()));
    p.insert(p.end(), nals[i].begin(), nals[i].end());
  }
  return p;
}

}  // namespace

// The returned spans point into the caller's buffer and last no longer than it does. Bytes before
// the first start code are skipped, and input without a start code gives an empty list.
std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> u) {
  std::vector<std::span<const std::uint8_t>> nals;
  std::optional<std::size_t> start;
  std::size_t i = 0;
  while (i + 3 <= u.size()) {
    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) {
      if (start) {
        std::size_t end = i;
        while (end > *start && u[end - 1] == 0) --end;  // a four-byte code's leading zero, trailing zeros
        if (end > *start) nals.push_back(u.subspan(*start, end - *start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start && *start < u.size()) nals.push_back(u.subspan(*start));
  return nals;
}

Result<std::vector<Bytes>> packetize_h264(std::span<const std::uint8_t> unit, std::size_t max_payload,
                                          int packetization_mode) {
  // The lower bound also keeps the chunk size in put_fragments above zero.
  if (max_payload < 16) return fail("Paketgroesse zu klein");
  auto nals = split_annex_b(unit);
  if (nals.empty()) return fail("Zugriffseinheit ohne NAL-Einheit");
  std::vector<Bytes> out;
  if (packetization_mode == 0) {
    for (auto nal : nals) {
      if (nal.size() > max_payload)
        return fail("NAL-Einheit mit " + std::to_string(nal.size()) + " Bytes passt in kein Paket (Modus 0)");
      out.emplace_back(nal.begin(), nal.end());
    }
    return out;
  }
  std::size_t i = 0;
  while (i < nals.size()) {
    if (nals[i].size() > max_payload) {
      put_fragments(nals[i], max_payload, out);
      ++i;
      continue;
    }
    // Counts the aggregate's header byte and a two-byte length per member. With a limit of 1148,
    // units of 20 and 8 bytes make 23, then 33; a following unit of 1200 does not fit and is
    // fragmented on the next round.
    std::size_t size = 1 + 2 + nals[i].size(), last = i + 1;
    while (last < nals.size() && size + 2 + nals[last].size() <= max_payload) size += 2 + nals[last++].size();
    out.push_back(aggregate(nals, i, last));
    i = last;
  }
  return out;
}

void H264Assembler::spoil() { broken_ = true; }

bool H264Assembler::append_nal(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return false;
  // The four start code bytes count towards the limit too.
  if (building_.size() + 4 + nal.size() > kMaxAccessUnitBytes) return false;
  building_.insert(building_.end(), {0, 0, 0, 1});
  building_.insert(building_.end(), nal.begin(), nal.end());
  return true;
}

bool H264Assembler::take(std::span<const std::uint8_t> p) {
  if (p.empty()) return false;
  std::uint8_t type = p[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    in_fragment_ = false;
    return append_nal(p);
  }
  if (type == kStapA) {
    in_fragment_ = false;
    std::size_t at = 1;
    while (at < p.size()) {
      if (p.size() - at < 2) return false;
      std::size_t n = static_cast<std::size_t>((p[at] << 8) | p[at + 1]);
      at += 2;
      // A zero length or one reaching past the payload rejects the aggregate, and push then spoils
      // the unit.
      if (n == 0 || n > p.size() - at) return false;
      if (!append_nal(p.subspan(at, n))) return false;
      at += n;
    }
    return true;
  }
  if (type == kFuA) {
    if (p.size() < 3) return false;
    bool start = p[1] & 0x80;
    if (start) {
      // Rebuilds the original NAL header from both bytes: 0x7C and 0x85 give 0x65.
      std::uint8_t header = static_cast<std::uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
      if (building_.size() + 5 > kMaxAccessUnitBytes) return false;
      building_.insert(building_.end(), {0, 0, 0, 1, header});
      in_fragment_ = true;
    } else if (!in_fragment_) {
      return false;  // a fragment whose start we never saw
    }
    if (building_.size() + p.size() - 2 > kMaxAccessUnitBytes) return false;
    building_.insert(building_.end(), p.begin() + 2, p.end());
    if (p[1] & 0x40) in_fragment_ = false;
    return true;
  }
  return false;  // STAP-B, MTAP, FU-B: not in the modes we negotiate
}

std::optional<H264Assembler::Unit> H264Assembler::finish() {
  std::optional<Unit> done;
  if (active_ && !broken_ && !in_fragment_ && !building_.empty()) {
    done = Unit{std::move(building_), timestamp_};
  } else if (active_) {
    ++dropped_;
  }
  // A moved-from vector has no guaranteed content, so it is cleared before the next unit.
  building_.clear();
  active_ = broken_ = in_fragment_ = false;
  return done;
}

std::optional<H264Assembler::Unit> H264Assembler::push(std::span<const std::uint8_t> payload, std::uint32_t timestamp,
                                                       bool marker, bool after_gap) {
  std::optional<Unit> previous;
  // This must come before finish, or a unit with a lost tail would be delivered.
  if (after_gap && active_) spoil();  // the lost packets may have been the end of the unit being built
  if (active_ && timestamp != timestamp_) previous = finish();  // the last unit's marker went missing
  if (!active_) {
    active_ = true;
    broken_ = false;
    timestamp_ = timestamp;
  }
  // The new unit may have lost its first packets, so a gap between two units drops both.
  if (after_gap) spoil();
  if (!broken_ && !take(payload)) spoil();
  if (marker) {
    auto done = finish();
    return done ? done : previous;
  }
  return previous;
}

}  // namespace wl::webrtc
