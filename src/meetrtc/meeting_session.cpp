/*
 * Builds a ready MeetController and gives the window simple access to the media session's queues.
 * start_meeting_session starts signalling, then the media session, then audio; a failure of the
 * first two ends the start, while missing audio only shows in the status text. The functions that
 * take an RtcSession test a shared pointer first, so a session without it gives an empty result or
 * ignores the call.
 */
#include "meetrtc/meeting_session.h"

#include <algorithm>
#include <cmath>

#include "meet/meeting_key.h"

namespace wl {
namespace {

constexpr float kTonePhaseStep = 0.05759587f;  // 2 pi x 440 / 48000
constexpr float kTwoPi = 6.2831855f;
constexpr float kToneAmplitude = 12000.0f;
constexpr std::size_t kToneFrameSamples = 960;

std::string audio_status(const Result<MeetAudio>& audio) {
  if (!audio) return "Kein Ton-Geraet: " + audio.error_text();
  return "Mikrofon: " + audio->mic_name + " / Lautsprecher: " + audio->speaker_name;
}

}  // namespace

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decoding the text and deriving the keys can each fail; both give nullopt, so the caller cannot
// tell which step it was.
std::optional<MediaKeys> parse_meeting_key(std::string_view key_text) {
  auto secret = decode_key_base64url(key_text);
  if (!secret) return std::nullopt;
  auto keys = derive_media_keys(std::span<const std::uint8_t, kMeetingSecretSize>(secret->data(), kMeetingSecretSize));
  if (!keys) return std::nullopt;
  return std::move(*keys);
}

PeerDecoders new_peer_decoders() { return PeerDecoders{}; }

// The caller keeps the phase between calls, so one frame continues the wave where the last ended
// and no click is heard at the seam. A frame of 960 samples lasts 20 ms at 48000 per second.
std::vector<std::int16_t> test_tone_frame(float& phase) {
  std::vector<std::int16_t> frame(kToneFrameSamples);
  for (auto& sample : frame) {
    const float value = std::clamp(std::sin(phase) * kToneAmplitude, -32768.0f, 32767.0f);
    sample = static_cast<std::int16_t>(value);
    phase += kTonePhaseStep;
    // Keeps the phase small, so float precision does not fade over time: after 110 samples it is
    // about 6.336 and wraps to about 0.052.
    if (phase > kTwoPi) phase -= kTwoPi;
  }
  return frame;
}

// The next_ times are due in the first step, while intervals counted from the last_ times begin
// now, so the first rate appears after a full period.
void reset_meeting_timers(MeetController& c, MeetInstant now) {
  c.last_adaptation = now;
  c.next_own_frame = now;
  c.next_screen_frame = now;
  c.next_region_request = now;
  c.next_cursor = now;
  c.last_screen_key = now;
  c.last_rate_time = now;
}

Result<MeetController> start_meeting_session(MeetingSessionInputs in, const MeetingSessionStarters& starters) {
  std::optional<MediaKeys> keys;
  if (in.key_text) keys = parse_meeting_key(*in.key_text);
  const bool e2e = keys.has_value();

  auto signalling = spawn_signalling_thread(in.server_base, in.room, in.password, in.name,
                                            in.allow_control ? in.program_number : std::string(), e2e,
                                            starters.signalling_timing);
  if (!signalling) return signalling.error();
  // On failure the handle goes out of scope here, which queues Leave: the signalling thread ends by itself.
  auto rtc = starters.rtc(keys);
  if (!rtc) return rtc.error();

  MeetController controller;
  controller.mic_device = in.microphone;
  controller.speaker_device = in.speaker;
  auto audio = starters.audio(in.microphone, in.speaker);
  // Built before the audio result is moved from, because the text reads the device names out of
  // it.
  controller.status = audio_status(audio);
  if (audio) controller.audio.emplace(std::move(*audio));

  controller.camera_decoders = new_peer_decoders();
  controller.screen_decoders = new_peer_decoders();
  controller.room = in.room;
  controller.own_number = in.allow_control ? in.program_number : std::string();
  // Uses the same digit rule as set_control_allowed, so permission is not on at the start without
  // a usable number.
  controller.control_allowed = has_ascii_digit(controller.own_number);
  controller.log.push_back("Raum " + in.room + " - Beitritt laeuft");
  controller.e2e = e2e;
  controller.keys = std::move(keys);
  controller.media = std::move(*rtc);
  controller.link = std::move(*signalling);
  reset_meeting_timers(controller, controller.engine.clock->steady_now());
  return controller;
}

std::vector<MediaEvent> drain_media_events(const RtcSession& rtc) {
  std::vector<MediaEvent> events;
  if (!rtc.media_events) return events;
  while (auto event = rtc.next_media_event()) events.push_back(std::move(*event));
  return events;
}

MediaStats read_media_stats(const RtcSession& rtc) { return rtc.stats ? rtc.copy_stats() : MediaStats{}; }

std::optional<std::string> take_sdp_answer(const RtcSession& rtc) {
  return rtc.answers ? rtc.take_answer() : std::nullopt;
}

void hand_remote_offer(const RtcSession& rtc, std::string sdp) {
  // The result is ignored: once the loop has closed its queue, the text is dropped.
  if (rtc.sdp_messages) (void)rtc.send_sdp(sdp_message::Angebot{std::move(sdp)});
}

void hand_remote_answer(const RtcSession& rtc, std::string sdp) {
  if (rtc.sdp_messages) (void)rtc.send_sdp(sdp_message::Antwort{std::move(sdp)});
}

void send_test_message(const RtcSession& rtc, TestMessage message) {
  if (!rtc.audio_frames) return;
  // One overload per kind of message. The payload can be moved out because message is this
  // function's own copy and is visited as a non-const value.
  struct Send {
    const RtcSession& rtc;
    void operator()(test_message::Audio& m) const { (void)rtc.send_audio_frame(std::move(m.frame)); }
    void operator()(test_message::Camera& m) const { (void)rtc.send_camera_unit(std::move(m.unit)); }
    void operator()(test_message::Screen& m) const { (void)rtc.send_screen_unit(std::move(m.unit)); }
  };
  std::visit(Send{rtc}, message);
}

}  // namespace wl
