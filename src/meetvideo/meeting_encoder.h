#pragma once
// One H.264 encoder per outgoing meeting video stream (camera, drawn avatar, screen share). Meetings send
// Constrained Baseline, which every browser peer decodes; the picture sizes are checked here so that a
// picture of the wrong size is refused instead of being read past its end.
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "base/text.h"
#include "h264/h264_encoder.h"

namespace wl {

struct MeetingEncoder {
  std::unique_ptr<H264Encoder> encoder;
  Bytes scratch;  // NV12 reused by encode_rgb_frame
  std::uint64_t frames = 0;
  std::uint32_t width = 0;  // as requested; the codec itself rounds down to even numbers
  std::uint32_t height = 0;
};

Result<MeetingEncoder> open_meeting_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                            std::uint32_t bitrate);

// An access unit in Annex B form, empty while the codec holds the picture back. A longer picture is cut.
Result<Bytes> encode_meeting_frame(MeetingEncoder& encoder, std::span<const std::uint8_t> nv12);

// RGB, 3 bytes per pixel with red first, at the encoder's size.
Result<Bytes> encode_rgb_frame(MeetingEncoder& encoder, std::span<const std::uint8_t> rgb);

}  // namespace wl
