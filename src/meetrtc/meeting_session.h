#pragma once
// The start of one meeting session: signalling thread, media session and audio engine, handed back as the
// one record the meeting window keeps (`MeetController`). The call returns at once; connecting, joining and
// negotiating happen on the started threads. Also the window's thin functions over the media session.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "meetaudio/meet_audio.h"
#include "meetcam/camera_thread.h"
#include "meete2e/media_keys.h"
#include "meetrtc/rtc_session.h"
#include "meetschirm/share_capture.h"
#include "meetsig/signalling_thread.h"
#include "meetvideo/meeting_encoder.h"
#include "meetvideo/peer_decoders.h"

namespace wl {

inline constexpr std::uint32_t kMeetingCameraBitrate = 700'000;
inline constexpr std::uint32_t kMeetingScreenBitrate = 1'800'000;
inline constexpr std::uint8_t kNoiseGateStrictness = 45;


// Members go in reverse order of declaration, so the engine handles stand at the end: releasing the record
// queues Leave (signalling), stops the media loop, stops the audio engine, and only then drops decoders,
// camera, encoders and the screen share.
struct MeetController {
  // --- released last: share, encoders, camera, decoders ---
  std::optional<ScreenShare> screen_share;
  std::optional<MeetingEncoder> screen_encoder;
  std::optional<MeetingEncoder> camera_encoder;
  std::optional<CameraCapture> camera;
  PeerDecoders screen_decoders;
  PeerDecoders camera_decoders;

  std::vector<std::pair<std::uint64_t, std::string>> toasts;
  std::string status;
  std::string room;
  std::string last_codec;
  std::string camera_status;
  std::string share_error;
  std::string program_number;
  std::vector<std::pair<std::uint64_t, std::string>> messages;
  std::vector<std::string> log;
  std::optional<std::string> camera_choice;
  std::optional<std::string> microphone_choice;
  std::optional<std::string> speaker_choice;
  std::optional<Bytes> own_frame;
  std::uint64_t video_frames_seen = 0;
  std::uint64_t generation = 0;
  std::array<float, 4> region{0, 0, 1, 1};
  std::optional<ShareRect> share_area;
  std::uint32_t camera_bitrate = kMeetingCameraBitrate;
  std::uint32_t screen_bitrate = kMeetingScreenBitrate;
  bool offer_sent = false;
  bool muted = false;
  bool video_on = false;
  bool avatar_on = false;
  bool e2e_on = false;
  bool in_room = false;
  bool share_on = false;
  bool noise_gate = true;
  bool show_share_frame = true;
  bool control_allowed = false;
  std::uint8_t noise_gate_strictness = kNoiseGateStrictness;
  std::optional<MediaKeys> keys;

  // --- released first, in this order: signalling, rtc, audio ---
  std::optional<MeetAudio> audio;
  RtcSession rtc;
  SignallingHandle signalling;
};

struct MeetingSessionInputs {
  std::string server_base;
  std::string room;
  std::string password;
  std::string name;
  std::string program_number;
  bool allow_control = false;
  std::optional<std::string> microphone;
  std::optional<std::string> speaker;
  std::optional<std::string> key_text;
};

// The engine pieces the start calls; tests replace one to make it fail.
struct MeetingSessionStarters {
  std::function<Result<RtcSession>(std::optional<MediaKeys>)> rtc = [](std::optional<MediaKeys> keys) {
    return start_rtc_session(std::move(keys));
  };
  std::function<Result<MeetAudio>(const std::optional<std::string>&, const std::optional<std::string>&)> audio =
      start_meeting_audio;
  SignallingTiming signalling_timing{};
};

Result<MeetController> start_meeting_session(MeetingSessionInputs inputs, const MeetingSessionStarters& starters = {});

// The keys of a meeting's key text; none unless it is the base64url text of exactly 32 bytes.
std::optional<MediaKeys> parse_meeting_key(std::string_view key_text);

// True when the text holds at least one ASCII digit: only such a number can be steered.
bool has_ascii_digit(std::string_view text);

PeerDecoders new_peer_decoders();

// One 20 ms frame (960 samples at 48 kHz) of a 440 Hz sine with amplitude 12000, continuing `phase`.
std::vector<std::int16_t> test_tone_frame(float& phase);

// --- the window's thin functions over the media session ---
std::vector<MediaEvent> drain_media_events(const RtcSession& rtc);
MediaStats read_media_stats(const RtcSession& rtc);
// The session's oldest answer not yet sent.
std::optional<std::string> take_sdp_answer(const RtcSession& rtc);
void hand_remote_offer(const RtcSession& rtc, std::string sdp);
void hand_remote_answer(const RtcSession& rtc, std::string sdp);

namespace test_message {
struct Audio {
  std::vector<std::int16_t> frame;
};
struct Camera {
  Bytes unit;
};
struct Screen {
  Bytes unit;
};
}  // namespace test_message
using TestMessage = std::variant<test_message::Audio, test_message::Camera, test_message::Screen>;
void send_test_message(const RtcSession& rtc, TestMessage message);

}  // namespace wl
