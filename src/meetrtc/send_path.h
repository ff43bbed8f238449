#pragma once
// The send step of the RTC session loop: the microphone paced into one Opus packet per 20 ms behind a
// bounded queue, at most one camera and one screen access unit per pass, each sealed when the meeting has
// keys, written to the stack with a media time taken from the write instant.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "meete2e/media_keys.h"
#include "meetrtc/media_types.h"
#include "meetrtc/stack_port.h"

struct OpusEncoder;

namespace wl {

struct OpusEncoderRelease {
  void operator()(OpusEncoder* encoder) const;
};
using OpusEncoderHandle = std::unique_ptr<OpusEncoder, OpusEncoderRelease>;

// 48 kHz mono, the voice application, no control requests.
Result<OpusEncoderHandle> open_opus_encoder();

// One outgoing video stream (camera or screen).
struct VideoStream {
  std::string mid;
  UnitQueue units;
  std::optional<std::uint8_t> payload_type;
  std::uint32_t seal_counter = 0;
  StreamSalt salt{};
  const char* refusal_label = "Bild senden";
  std::uint64_t MediaStats::*sent_counter = &MediaStats::camera_sent;
};

struct SendState {
  OpusEncoderHandle encoder;
  std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(2000);
  std::deque<std::vector<std::int16_t>> audio_send_queue;
  std::uint64_t depth = 3;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point audio_deadline;
  std::string audio_mid;
  std::optional<std::uint8_t> audio_payload_type;
  std::uint64_t audio_media_time = 0;
  std::uint32_t audio_seal_counter = 0;
  StreamSalt audio_salt{};
  VideoStream camera;
  VideoStream screen;
};

struct SendContext {
  StackPort& stack;
  const SharedMediaStats& stats;
  MediaEventQueue& events;
  const std::optional<MediaKeys>& keys;
  const std::shared_ptr<std::atomic<bool>>& mic_muted;
  std::chrono::steady_clock::time_point now;
};

// The first entry of the codec table, in its own order, that the mid's media lists and that is `codec`.
std::optional<std::uint8_t> discover_payload_type(const StackPort& stack, const std::string& mid,
                                                  const std::string& codec);

// The media time of a write `elapsed` after the loop's start, at `clock_rate`.
std::uint64_t media_time_at(std::chrono::steady_clock::duration elapsed, std::uint32_t clock_rate);

// A fresh state: encoder, queues, per-stream salts, the deadline at `start`.
Result<SendState> open_send_state(std::chrono::steady_clock::time_point start, std::uint64_t depth);

// The audio tick; an error ends the loop ("Opus: {}").
Status send_audio(SendState& state, const AudioFrameQueue& frames, SendContext& context);
void send_video(SendState& state, VideoStream& stream, SendContext& context);

// Payload-type discovery for audio, the audio tick and one unit of each video stream.
Status send_step(SendState& state, const AudioFrameQueue& frames, SendContext& context);

}  // namespace wl
