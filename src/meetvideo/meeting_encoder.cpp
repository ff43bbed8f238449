/*
 * Turns NV12 or RGB pictures into H.264 access units for one meeting stream. Both entry points
 * check the buffer against the size stored at opening, then share encode_picture; RGB goes through
 * the scratch buffer first. The encoder must come from open_meeting_encoder, as a default one has
 * no codec to call.
 */
#include "meetvideo/meeting_encoder.h"

#include <string>

#include "h264/nv12.h"

namespace wl {

namespace {

std::string size_mismatch(const char* what, std::size_t given, std::uint64_t needed) {
  return std::string(what) + std::to_string(given) + " statt " + std::to_string(needed);
}

// Joins the codec's packets in order into one access unit. The frame count rises even when no
// packet came out, but not after an error.
Result<Bytes> encode_picture(MeetingEncoder& encoder, std::span<const std::uint8_t> nv12) {
  auto packets = encoder.encoder->encode_nv12(nv12);
  if (!packets) return with_label("kodieren", packets.error());
  Bytes access_unit;
  for (const auto& packet : *packets) access_unit.insert(access_unit.end(), packet.bytes.begin(), packet.bytes.end());
  ++encoder.frames;
  return access_unit;
}

}  // namespace

Result<MeetingEncoder> open_meeting_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                            std::uint32_t bitrate) {
  auto opened = H264Encoder::create(width, height, fps, bitrate, H264Profile::constrained_baseline);
  if (!opened) return with_label("H.264-Kodierer", opened.error());
  MeetingEncoder encoder;
  encoder.encoder = std::move(*opened);
  encoder.width = width;
  encoder.height = height;
  return encoder;
}

Result<Bytes> encode_meeting_frame(MeetingEncoder& encoder, std::span<const std::uint8_t> nv12) {
  // Widened to 64 bits before multiplying, so large sizes do not wrap. 640 x 480 needs 460800
  // bytes.
  const std::uint64_t needed = std::uint64_t{encoder.width} * encoder.height * 3 / 2;
  if (nv12.size() < needed) return fail(size_mismatch("NV12 zu klein: ", nv12.size(), needed));
  return encode_picture(encoder, nv12.first(static_cast<std::size_t>(needed)));
}

Result<Bytes> encode_rgb_frame(MeetingEncoder& encoder, std::span<const std::uint8_t> rgb) {
  // The converter would hand a short picture on as uniform grey.
  const std::uint64_t needed = std::uint64_t{encoder.width} * encoder.height * 3;
  if (rgb.size() < needed) return fail(size_mismatch("RGB zu kurz: ", rgb.size(), needed));
  rgb_to_nv12(rgb, encoder.width, encoder.height, encoder.scratch);
  return encode_picture(encoder, encoder.scratch);
}

}  // namespace wl
