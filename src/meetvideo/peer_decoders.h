#pragma once
// The decoding state for one kind of received video (camera or screen): a decoder per sending participant,
// created on its first access unit, and each participant's newest picture as RGBA.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "base/text.h"
#include "h264/h264_decoder.h"

namespace wl {

struct PeerPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

using DecoderOpener = std::function<Result<std::unique_ptr<H264Decoder>>()>;

// Opens the meeting decoder: 640 x 360, showing the stream's own display size.
Result<std::unique_ptr<H264Decoder>> open_peer_decoder();

struct PeerDecoders {
  std::string last_error;  // "Dekodierer: …" or "dekodieren: …"; never cleared
  std::unordered_map<std::uint64_t, std::unique_ptr<H264Decoder>> decoders;
  std::unordered_map<std::uint64_t, PeerPicture> pictures;
  std::unordered_map<std::uint64_t, std::uint64_t> picture_counts;
  std::uint64_t total_pictures = 0;
  DecoderOpener open_decoder = open_peer_decoder;
};

// Failures are kept in last_error; a participant whose decoder cannot be opened gets no entry, so its next
// access unit tries again, and a failing decode keeps the previous picture.
void decode_peer_frame(PeerDecoders& set, std::uint64_t participant, std::span<const std::uint8_t> access_unit);

// Forgets the participant: decoder, newest picture and count.
void drop_peer_decoder(PeerDecoders& set, std::uint64_t participant);

// Mean brightness of the participant's newest picture, 0 to 1; 0 without a picture.
float tile_helper(const PeerDecoders& set, std::uint64_t participant);

}  // namespace wl
