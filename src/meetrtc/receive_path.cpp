/*
 * Turns a frame received from the stack into a media event: decoded sound as `Ton`, an H.264 unit
 * as `Bild`. `receive_media` picks the branch by mid; each branch looks up the track's owner,
 * opens the payload when there are keys, checks its counter for replay and passes the result on.
 * `ReceiveState` carries what must last between frames, kept by mid. A frame that fails a step is
 * dropped without ending the session.
 */
#include "meetrtc/receive_path.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstdlib>

#include "meete2e/annexb.h"
#include "meete2e/sealed_media.h"

namespace wl {

namespace {

// 20 ms at 48 kHz. A packet that decodes to more does not fit: `opus_decode` returns an error and
// the frame is dropped.
constexpr int kFrameSamples = 960;

std::uint32_t read_u32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

TrackOwner owner_of(const TrackMap& map, const std::string& mid) {
  if (!map) return {};
  return look_up_track(map, mid).value_or(TrackOwner{});
}

bool is_video(const StackPort& stack, const std::string& mid) {
  if (mid == "0") return false;
  return stack.media_kind(mid) == webrtc::MediaKind::video;
}

std::string codec_name(const StackPort& stack, std::uint8_t payload_type) {
  for (const auto& entry : stack.codec_table()) {
    if (entry.payload_type == payload_type) return entry.name;
  }
  return "?";
}

template <class Fn>
void update_stats(const SharedMediaStats& stats, Fn&& fn) {
  if (stats) stats->with([&](MediaStats& s) { fn(s); });
}

void maybe_request_key_frame(ReceiveState& state, const ReceivedMedia& frame, bool keyframe, ReceiveContext& context) {
  // A mid seen for the first time starts out waiting, so a stream joined midway brings a request
  // at once. Only a key frame ends the wait, a loss starts it again, and requests for one mid are
  // at least a second apart.
  bool& awaiting = state.awaiting_key_frame.try_emplace(frame.mid, true).first->second;
  if (keyframe) {
    awaiting = false;
    return;
  }
  if (frame.loss_before) awaiting = true;
  if (!awaiting) return;
  auto last = state.key_frame_requests.find(frame.mid);
  if (last != state.key_frame_requests.end() && context.now - last->second < kKeyFrameRequestGap) return;
  state.key_frame_requests[frame.mid] = context.now;
  context.stack.request_key_frame(frame.mid, frame.ssrc);
}

void receive_video(ReceiveState& state, ReceivedMedia& frame, ReceiveContext& context) {
  const TrackOwner owner = owner_of(context.track_map, frame.mid);
  // Counted before opening, so units dropped below are in the totals; audio is counted only after
  // decoding.
  update_stats(context.stats, [&](MediaStats& s) {
    s.video_received += 1;
    s.bytes_received += frame.payload.size();
  });
  const bool keyframe = is_key_frame(frame.payload);
  Bytes unit;
  if (context.keys) {
    auto opened = open_h264_access_unit(*context.keys, frame.payload);
    if (!opened) return;
    if (auto counter = sealed_unit_counter(frame.payload)) {
      if (!state.video_windows[frame.mid].check(*counter)) return;
    }
    unit = std::move(*opened);
  } else {
    unit = std::move(frame.payload);
  }
  maybe_request_key_frame(state, frame, keyframe, context);
  context.events.send(media_event::Bild{std::move(unit), codec_name(context.stack, frame.payload_type),
                                        owner.participant, owner.screen, keyframe});
}

OpusDecoder* decoder_for(ReceiveState& state, const std::string& mid, ReceiveContext& context) {
  auto found = state.decoders.find(mid);
  if (found != state.decoders.end()) return found->second.get();
  int error = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  if (!decoder || error != OPUS_OK) {
    // Nothing is stored on failure, so the next packet of this mid tries again and reports again.
    context.events.send(media_event::Status{std::string("Opus-Dekodierer: ") + opus_strerror(error)});
    return nullptr;
  }
  state.decoders.emplace(mid, OpusDecoderHandle(decoder));
  return decoder;
}

void receive_audio(ReceiveState& state, ReceivedMedia& frame, ReceiveContext& context) {
  const TrackOwner owner = owner_of(context.track_map, frame.mid);
  OpusDecoder* decoder = decoder_for(state, frame.mid, context);
  if (!decoder) return;
  Bytes opened;
  std::span<const std::uint8_t> packet = frame.payload;
  if (context.keys) {
    const auto counter = sealed_audio_counter(frame.payload);
    if (!counter) return;
    auto open = open_audio_frame(*context.keys, frame.payload);
    if (!open) return;
    // The counter is entered only after the frame has opened, as for video: a damaged frame with a
    // high counter would otherwise push the window forward and get genuine frames refused.
    if (!state.audio_windows[frame.mid].check(*counter)) return;
    opened = std::move(*open);
    packet = opened;
  }
  // libopus takes a zero length as a lost packet and would make up sound for it.
  if (packet.empty()) return;
  std::vector<std::int16_t> pcm(kFrameSamples);
  const int samples = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                                  kFrameSamples, 0);
  if (samples < 0) return;
  pcm.resize(static_cast<std::size_t>(samples));
  int largest = 0;
  // Widened to int first, because -32768 has no positive 16-bit counterpart; it gives a peak of
  // exactly 1.0.
  for (std::int16_t s : pcm) largest = std::max(largest, std::abs(int{s}));
  const float peak = static_cast<float>(largest) / 32768.0f;
  update_stats(context.stats, [&](MediaStats& s) {
    s.audio_received += 1;
    s.bytes_received += frame.payload.size();
    s.peak = peak;
  });
  context.events.send(media_event::Ton{std::move(pcm), owner.participant, frame.mid});
}

}  // namespace

void OpusDecoderRelease::operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }

// Bit n-1 of `bits` stands for the counter `last` - n. With 10 as the first counter, 13 shifts by
// 3 and sets bit 2 for 10; then 12 (distance 1, bit 0) passes once and 10 is refused.
bool ReplayWindow::check(std::uint32_t counter) {
  if (!started) {
    started = true;
    last = counter;
    return true;
  }
  if (counter > last) {
    const std::uint32_t d = counter - last;
    bits = d > 63 ? 0 : (bits << d) | (std::uint64_t{1} << (d - 1));
    last = counter;
    return true;
  }
  const std::uint32_t e = last - counter;
  if (e == 0 || e > 64) return false;
  const std::uint64_t bit = std::uint64_t{1} << (e - 1);
  if (bits & bit) return false;
  bits |= bit;
  return true;
}

bool is_key_frame(std::span<const std::uint8_t> unit) {
  if (unit.size() < 5) return false;
  std::size_t i = 0;
  // The bound leaves room for the NAL header after a start code of three or four bytes. The
  // header's low five bits are the type: 0x65 gives 5, 0x67 gives 7.
  while (i + 4 < unit.size()) {
    std::size_t header = 0;
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      header = i + 3;
    } else if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
      header = i + 4;
    } else {
      ++i;
      continue;
    }
    const unsigned type = unit[header] & 0x1F;
    if (type == 5 || type == 7) return true;
    i = header;
  }
  return false;
}

std::optional<std::uint32_t> sealed_audio_counter(std::span<const std::uint8_t> frame) {
  if (frame.size() <= 22 || frame[0] != kSealedMediaMarker) return std::nullopt;
  // The counter sits in bytes 2 to 5, highest first: 00 00 01 02 reads as 258.
  return read_u32(frame.data() + 2);
}

std::optional<std::uint32_t> sealed_unit_counter(std::span<const std::uint8_t> unit) {
  for (const NalUnit& nal : split_nal_units(unit)) {
    if (nal.header == nal.end || nal.end - nal.header < 2) continue;
    const std::uint8_t header = unit[nal.header];
    const unsigned type = header & 0x1F;
    if (type == 7 || type == 8 || type == 9) continue;
    // Escape bytes have to come out first, since one inside the counter would shift its bytes.
    const Bytes body = unescaped(unit.subspan(nal.header + 1, nal.end - nal.header - 1), header == 0 ? 1 : 0);
    if (body.size() < kSealedNalBodyHeaderSize) return std::nullopt;
    return read_u32(body.data() + 1);
  }
  return std::nullopt;
}

void receive_media(ReceiveState& state, ReceivedMedia frame, ReceiveContext& context) {
  if (is_video(context.stack, frame.mid)) {
    receive_video(state, frame, context);
  } else {
    receive_audio(state, frame, context);
  }
}

}  // namespace wl
