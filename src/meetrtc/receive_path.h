#pragma once
// The receive step of the RTC session loop: received Opus packets are opened, checked against replay and
// decoded with the decoder of their own mid; received H.264 access units are opened, checked against
// replay and handed on, and a picture lost beyond repair brings a key-frame request.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "base/text.h"
#include "meete2e/media_keys.h"
#include "meetrtc/media_types.h"
#include "meetrtc/stack_port.h"
#include "meetvideo/frame_cells.h"

struct OpusDecoder;

namespace wl {

// Accepts each 32-bit counter once, within 64 behind the highest one seen.
struct ReplayWindow {
  std::uint64_t bits = 0;
  std::uint32_t last = 0;
  bool started = false;

  bool check(std::uint32_t counter);
};

// An IDR slice or a sequence parameter set anywhere in the unit.
bool is_key_frame(std::span<const std::uint8_t> access_unit);

// The counter of a sealed audio frame: only a frame longer than 22 bytes that starts with the marker has one.
std::optional<std::uint32_t> sealed_audio_counter(std::span<const std::uint8_t> frame);
// The counter of a sealed access unit, read from its first sealed NAL unit; none when no unit is sealed.
std::optional<std::uint32_t> sealed_unit_counter(std::span<const std::uint8_t> access_unit);

// One received frame as the stack hands it on: an Opus packet or an Annex B access unit.
struct ReceivedMedia {
  std::string mid;
  std::uint8_t payload_type = 0;
  std::uint32_t ssrc = 0;
  Bytes payload;
  bool loss_before = false;  // packets before this frame were lost for good
};

struct OpusDecoderRelease {
  void operator()(OpusDecoder* decoder) const;
};
using OpusDecoderHandle = std::unique_ptr<OpusDecoder, OpusDecoderRelease>;

struct ReceiveState {
  std::unordered_map<std::string, OpusDecoderHandle> decoders;  // by mid: no two streams share decoder state
  std::unordered_map<std::string, ReplayWindow> audio_windows;
  std::unordered_map<std::string, ReplayWindow> video_windows;
  std::unordered_map<std::string, bool> awaiting_key_frame;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> key_frame_requests;
};

struct ReceiveContext {
  StackPort& stack;
  const TrackMap& track_map;
  const SharedMediaStats& stats;
  MediaEventQueue& events;
  const std::optional<MediaKeys>& keys;
  std::chrono::steady_clock::time_point now;
};

inline constexpr std::chrono::seconds kKeyFrameRequestGap{1};

void receive_media(ReceiveState& state, ReceivedMedia frame, ReceiveContext& context);

}  // namespace wl
