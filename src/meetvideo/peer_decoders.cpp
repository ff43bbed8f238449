/*
 * Turns received H.264 access units into each participant's newest RGBA picture. A unit goes to
 * that participant's own decoder, opened on demand, and a finished picture replaces the stored one
 * and raises the counts. All state lives in the PeerDecoders passed in, and nothing here locks it.
 */
#include "meetvideo/peer_decoders.h"

#include <algorithm>

namespace wl {

namespace {

constexpr std::uint32_t kDecoderWidth = 640;
constexpr std::uint32_t kDecoderHeight = 360;

H264Decoder* decoder_of(PeerDecoders& set, std::uint64_t participant) {
  if (auto found = set.decoders.find(participant); found != set.decoders.end()) return found->second.get();
  auto opened = set.open_decoder();
  if (!opened) {
    set.last_error = with_label("Dekodierer", opened.error()).text;
    return nullptr;
  }
  return set.decoders.emplace(participant, std::move(*opened)).first->second.get();
}

}  // namespace

Result<std::unique_ptr<H264Decoder>> open_peer_decoder() {
  return H264Decoder::create(kDecoderWidth, kDecoderHeight, true);
}

void decode_peer_frame(PeerDecoders& set, std::uint64_t participant, std::span<const std::uint8_t> access_unit) {
  H264Decoder* decoder = decoder_of(set, participant);
  if (decoder == nullptr) return;
  Bytes rgba;
  auto decoded = decoder->decode(access_unit, rgba);
  if (!decoded) {
    set.last_error = with_label("dekodieren", decoded.error()).text;
    return;
  }
  // A decode can succeed without yielding a picture; the stored picture and both counts then stay
  // as they are.
  if (!decoded->has_value()) return;
  set.pictures[participant] = PeerPicture{(*decoded)->width, (*decoded)->height, std::move(rgba)};
  ++set.picture_counts[participant];
  ++set.total_pictures;
}

void drop_peer_decoder(PeerDecoders& set, std::uint64_t participant) {
  // total_pictures is not reduced, so it goes on including the dropped participant's pictures.
  set.decoders.erase(participant);
  set.pictures.erase(participant);
  set.picture_counts.erase(participant);
}

float tile_helper(const PeerDecoders& set, std::uint64_t participant) {
  const auto found = set.pictures.find(participant);
  if (found == set.pictures.end()) return 0.0f;
  const Bytes& rgba = found->second.rgba;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    sum += std::uint64_t{rgba[i]} + rgba[i + 1] + rgba[i + 2];
  }
  // At least 1, so an empty buffer gives 0 instead of dividing by zero. The 765 below is 3 * 255,
  // so an all-white picture gives exactly 1.
  const std::uint64_t pixels = std::max<std::uint64_t>(rgba.size() / 4, 1);
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(pixels) / 765.0);
}

}  // namespace wl
