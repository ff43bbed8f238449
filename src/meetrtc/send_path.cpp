/*
 * Sends one step of outgoing media: at most one audio frame, then at most one unit each from
 * camera and screen. Audio is paced by a 20 ms deadline and encoded here, while video units arrive
 * already encoded and are stamped with the time elapsed since the start. With keys present, each
 * payload is sealed before it goes to the stack. A failed write or refused video seal becomes a
 * status event and the step goes on, but an Opus encoding error is returned to the caller.
 */
#include "meetrtc/send_path.h"

#include <opus/opus.h>

#include <algorithm>

#include "meete2e/sealed_media.h"
#include "platform/webrtc/media_stack.h"

namespace wl {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kAudioClock = 48000;
constexpr std::uint32_t kVideoClock = 90000;
// 960 samples at 48000 per second are 20 ms, the same step as the audio deadline.
constexpr std::uint64_t kAudioFrameTime = 960;
// A capture gap longer than this moves the audio clock on to the write instant.
constexpr std::uint64_t kAudioClockSlack = kAudioClock / 10;

template <class Fn>
void update_stats(const SharedMediaStats& stats, Fn&& fn) {
  if (stats) stats->with([&](MediaStats& s) { fn(s); });
}

// Frames follow each other 960 apart; after a gap in capture the clock catches up with the write instant.
std::uint64_t audio_time_for_frame(SendState& state, std::chrono::steady_clock::time_point now) {
  const std::uint64_t real = media_time_at(now - state.start, kAudioClock);
  // The slack is 4800 ticks, or 100 ms. With the clock at 9600, a real time of 14400 changes
  // nothing, while 48000 moves the clock there. It is never moved back.
  if (real > state.audio_media_time + kAudioClockSlack) state.audio_media_time = real;
  const std::uint64_t time = state.audio_media_time;
  state.audio_media_time += kAudioFrameTime;
  return time;
}

void take_waiting_frames(SendState& state, const AudioFrameQueue& frames, SendContext& context) {
  if (frames) {
    while (auto frame = frames->try_receive()) state.audio_send_queue.push_back(std::move(*frame));
  }
  std::uint64_t dropped = 0;
  // The oldest frames go first, which bounds the delay: with a depth of 3 and five frames waiting,
  // two are dropped and counted.
  while (state.audio_send_queue.size() > state.depth) {
    state.audio_send_queue.pop_front();
    ++dropped;
  }
  // Measured before send_audio takes its frame, so the statistic includes the one about to be
  // sent.
  const auto length = static_cast<std::uint32_t>(state.audio_send_queue.size());
  update_stats(context.stats, [&](MediaStats& s) {
    s.audio_dropped += dropped;
    s.audio_queue = length;
  });
}

}  // namespace

void OpusEncoderRelease::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

Result<OpusEncoderHandle> open_opus_encoder() {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (!encoder || error != OPUS_OK) return fail(std::string("Opus-Kodierer: ") + opus_strerror(error));
  return OpusEncoderHandle(encoder);
}

std::optional<std::uint8_t> discover_payload_type(const StackPort& stack, const std::string& mid,
                                                  const std::string& codec) {
  if (!stack.media_kind(mid)) return std::nullopt;
  const auto listed = stack.media_payload_types(mid);
  // A codec name can occur several times in the table; the first entry that this medium also lists
  // wins.
  for (const auto& entry : stack.codec_table()) {
    if (entry.name != codec) continue;
    if (std::find(listed.begin(), listed.end(), entry.payload_type) != listed.end()) return entry.payload_type;
  }
  return std::nullopt;
}

std::uint64_t media_time_at(std::chrono::steady_clock::duration elapsed, std::uint32_t clock_rate) {
  // A negative duration would turn into a huge value in the unsigned conversion below.
  if (elapsed.count() <= 0) return 0;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // Multiplying before dividing keeps the precision: 20000 microseconds at 48000 give 960, and at
  // 90000 give 1800.
  return static_cast<std::uint64_t>(micros) * clock_rate / 1'000'000;
}

Result<SendState> open_send_state(std::chrono::steady_clock::time_point start, std::uint64_t depth) {
  auto encoder = open_opus_encoder();
  if (!encoder) return encoder.error();
  SendState state;
  state.encoder = std::move(*encoder);
  state.depth = depth;
  state.start = start;
  // Makes the first audio step due immediately.
  state.audio_deadline = start;
  state.audio_salt = new_stream_salt();
  state.camera.salt = new_stream_salt();
  state.screen.salt = new_stream_salt();
  // Error texts and the sent counter are stream data, so send_video can serve camera and screen
  // with the same code.
  state.screen.refusal_label = "Bildschirm senden";
  state.screen.sent_counter = &MediaStats::screen_sent;
  return state;
}

Status send_audio(SendState& state, const AudioFrameQueue& frames, SendContext& context) {
  if (context.now < state.audio_deadline) return {};
  // Advancing from the old deadline rather than from `now` keeps small delays from adding up.
  state.audio_deadline += 20ms;
  // After a long stall the schedule restarts instead of sending a burst. With the deadline at 0
  // ms, a call at 110 ms leaves it at 20 so that sending catches up, while a call at 130 ms sets
  // it to 130.
  if (state.audio_deadline + 100ms < context.now) state.audio_deadline = context.now;
  take_waiting_frames(state, frames, context);
  if (state.audio_send_queue.empty()) return {};
  std::vector<std::int16_t> frame = std::move(state.audio_send_queue.front());
  // The frame is used up even if it is muted or cannot be sent, so old speech is not played out
  // later.
  state.audio_send_queue.pop_front();
  const bool muted = context.mic_muted && context.mic_muted->load(std::memory_order_relaxed);
  if (muted) {
    audio_time_for_frame(state, context.now);  // the peer's playout clock keeps running
    return {};
  }
  if (!state.audio_payload_type) return {};
  const int size = opus_encode(state.encoder.get(), frame.data(), static_cast<int>(frame.size()),
                               state.packet.data(), static_cast<opus_int32>(state.packet.size()));
  if (size < 0) return fail(std::string("Opus: ") + opus_strerror(size));
  std::span<const std::uint8_t> packet(state.packet.data(), static_cast<std::size_t>(size));
  // Declared outside the branch because `packet` points into it until the write is done.
  Bytes sealed;
  if (context.keys) {
    sealed = seal_media_frame(*context.keys, MediaKind::audio, state.audio_salt, state.audio_seal_counter, 0, packet);
    // Advances as soon as a frame is sealed, even if the write then fails, so no counter value is
    // used for two frames.
    state.audio_seal_counter += 1;
    packet = sealed;
  }
  // Taken before the writer check, so the media clock also advances for frames that have nowhere
  // to go.
  const std::uint64_t media_time = audio_time_for_frame(state, context.now);
  if (!context.stack.has_writer(state.audio_mid)) return {};
  const MediaWrite write{*state.audio_payload_type, context.now, media_time, kAudioClock,
                         webrtc::audio_level_of(frame)};
  // A rejected write costs this one frame; returning success keeps the session running.
  if (auto written = context.stack.write(state.audio_mid, write, packet); !written) {
    context.events.send(media_event::Status{"senden: " + written.error_text()});
    return {};
  }
  update_stats(context.stats, [&](MediaStats& s) {
    s.audio_sent += 1;
    s.bytes_sent += packet.size();
  });
  return {};
}

void send_video(SendState& state, VideoStream& stream, SendContext& context) {
  if (!stream.units) return;
  // The unit is taken before payload type and writer are checked, so units arriving too early are
  // discarded one per step instead of piling up.
  auto unit = stream.units->try_receive();
  if (!unit) return;
  if (!stream.payload_type) stream.payload_type = discover_payload_type(context.stack, stream.mid, "H264");
  if (!stream.payload_type || !context.stack.has_writer(stream.mid)) return;
  Bytes payload;
  if (context.keys) {
    auto sealed = seal_h264_access_unit(*context.keys, stream.salt, stream.seal_counter, *unit);
    // Counts refused units as well, so a failed seal leaves a hole in the numbering and not a
    // repeated value.
    stream.seal_counter += 1;
    if (!sealed) {
      context.events.send(media_event::Status{std::string(stream.refusal_label) + ": " + sealed.error_text()});
      return;
    }
    payload = std::move(*sealed);
  } else {
    payload = std::move(*unit);
  }
  const MediaWrite write{*stream.payload_type, context.now, media_time_at(context.now - state.start, kVideoClock),
                         kVideoClock, std::nullopt};
  if (auto written = context.stack.write(stream.mid, write, payload); !written) {
    context.events.send(media_event::Status{std::string(stream.refusal_label) + ": " + written.error_text()});
    return;
  }
  update_stats(context.stats, [&](MediaStats& s) {
    // `sent_counter` points to a member of MediaStats, which selects the statistic belonging to
    // this stream.
    s.*stream.sent_counter += 1;
    s.bytes_sent += payload.size();
  });
}

Status send_step(SendState& state, const AudioFrameQueue& frames, SendContext& context) {
  // Tried again on each step until negotiation yields a type, and then kept.
  if (!state.audio_payload_type) state.audio_payload_type = discover_payload_type(context.stack, state.audio_mid, "opus");
  // Before the connection is up nothing is taken from the queues; the first live step then trims
  // waiting audio to the allowed depth.
  if (!context.stack.is_alive()) return {};
  if (auto sent = send_audio(state, frames, context); !sent) return sent;
  send_video(state, state.camera, context);
  send_video(state, state.screen, context);
  return {};
}

}  // namespace wl
