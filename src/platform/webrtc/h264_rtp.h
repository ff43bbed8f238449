#pragma once
// H.264 over RTP (RFC 6184): Annex B access units into payloads (single NAL unit, STAP-A, FU-A) and
// ordered payloads back into access units with four-byte start codes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace wl::webrtc {

inline constexpr std::size_t kMaxAccessUnitBytes = 4 * 1024 * 1024;

// The NAL units of an Annex B stream (start codes of three or four bytes), without their start codes.
std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> unit);

// Payloads of one access unit, each at most `max_payload` bytes. Mode 0 knows single NAL units only and
// refuses a NAL unit that does not fit; mode 1 aggregates small units and fragments large ones.
Result<std::vector<Bytes>> packetize_h264(std::span<const std::uint8_t> unit, std::size_t max_payload,
                                          int packetization_mode);

// Reassembles access units from payloads handed in sequence order. A gap, a fragment without its start,
// a bad aggregate or an oversized unit spoils the unit being built; it is dropped, never delivered.
class H264Assembler {
 public:
  struct Unit {
    Bytes annex_b;
    std::uint32_t timestamp = 0;
  };
  // `after_gap`: packets before this one were lost. Returns a unit completed by this packet, if any.
  std::optional<Unit> push(std::span<const std::uint8_t> payload, std::uint32_t timestamp, bool marker,
                           bool after_gap);
  std::uint64_t dropped() const { return dropped_; }

 private:
  bool append_nal(std::span<const std::uint8_t> nal);
  bool take(std::span<const std::uint8_t> payload);
  std::optional<Unit> finish();
  void spoil();

  Bytes building_;
  std::uint32_t timestamp_ = 0;
  bool active_ = false;
  bool broken_ = false;
  bool in_fragment_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace wl::webrtc
