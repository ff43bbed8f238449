// Received RTP packets of one mid into frames: the input is a sequence of packets, each behind a two-byte
// length, alternately treated as audio and video streams by its first byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meetrtc/rtp_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wl::RtpFrameAssembler assembler;
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 3) {
    const bool video = (rest[0] & 1) != 0;
    const std::size_t length = ((std::size_t{rest[1]} << 8) | rest[2]) % 1500;
    rest = rest.subspan(3);
    const std::size_t take = length < rest.size() ? length : rest.size();
    if (auto frame = assembler.add(rest.first(take), video)) {
      if (frame->payload.size() > wl::kMaxAccessUnit) __builtin_trap();
    }
    rest = rest.subspan(take);
  }
  return 0;
}
