#pragma once
// The start of one meeting session: signalling thread, media session and audio engine, handed back as the
// one record the meeting window keeps (`MeetController`). The call returns at once; connecting, joining and
// negotiating happen on the started threads. Also the window's thin functions over the media session.
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "meetaudio/meet_audio.h"
#include "meetcam/camera_thread.h"
#include "meetcam/own_video.h"
#include "meete2e/media_keys.h"
#include "meetrtc/rtc_session.h"
#include "meetschirm/share_capture.h"
#include "meetschirm/share_frame.h"
#include "meetschirm/share_geometry.h"
#include "meetrtc/avatar_look.h"
#include "meetsig/signalling_thread.h"
#include "meetvideo/meeting_encoder.h"
#include "meetvideo/peer_decoders.h"

namespace wl {

// The signalling half of a meeting: events in, commands out.
using MeetLink = SignallingHandle;

inline constexpr std::uint32_t kMeetingCameraBitrate = 700'000;
inline constexpr std::uint32_t kMeetingScreenBitrate = 1'800'000;
inline constexpr std::uint8_t kNoiseGateStrictness = 45;
inline constexpr std::uint64_t kFirstBlinkFrame = 90;

using MeetInstant = std::chrono::steady_clock::time_point;

// One line of the room's messages; `from` 0 marks a notice of the program itself.
struct MeetMessage {
  std::uint64_t from = 0;
  std::string text;
  bool operator==(const MeetMessage&) const = default;
};

// A rectangle relative to a shared area, each value 0..1 once clamped.
struct RegionBox {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const RegionBox&) const = default;
};

struct PeerRegion {
  std::uint64_t peer = 0;
  RegionBox box;
};

struct RegionRequest {
  RegionBox box;
  MeetInstant received;
};

struct PointerSpot {
  float x = 0;
  float y = 0;
  bool operator==(const PointerSpot&) const = default;
};

struct ControlRequest {
  std::uint64_t peer = 0;
  std::string name;
  bool operator==(const ControlRequest&) const = default;
};

struct ControlGrant {
  std::uint64_t peer = 0;
  std::optional<std::string> number;
};

// The red frame around the shared area and the rectangle it was last given; releasing it closes the frame.
struct ShareFrameWindow {
  ShareFrameWindow(ShareBorder frame, ShareRect last) : window(std::move(frame)), rect(last) {}
  ShareFrameWindow(ShareFrameWindow&& other) noexcept = default;
  ShareFrameWindow& operator=(ShareFrameWindow&& other) noexcept {
    if (this != &other) {
      close();
      window = std::move(other.window);
      rect = other.rect;
    }
    return *this;
  }
  ~ShareFrameWindow() { close(); }

  ShareBorder window;
  ShareRect rect;

 private:
  void close() {
    if (window) close_share_frame(window);
    window.reset();
  }
};

// The engine calls the controller makes after the start; tests replace them.
struct MeetEngine {
  const Clock* clock = &system_clock();
  std::function<Result<MeetingEncoder>(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)> open_encoder =
      open_meeting_encoder;
  std::function<Result<MeetAudio>(const std::optional<std::string>&, const std::optional<std::string>&)>
      start_audio = start_meeting_audio;
  std::function<Result<ScreenShare>(const ShareTarget&)> spawn_share = spawn_screen_share_thread;
  std::function<std::optional<ShareRect>(const ShareTarget&)> share_rect = share_area_rect;
  std::function<std::optional<ShareCursor>(const ShareTarget&)> cursor = share_cursor_position;
  std::function<ShareBorder(const ShareRect&)> open_frame = start_share_frame;
};

// Members go in reverse order of declaration, so the engine handles stand at the end: releasing the record
// queues Leave (signalling), stops the media loop, stops the audio engine, and only then drops decoders,
// camera, encoders and the screen share.
struct MeetController {
  // --- released last: share, encoders, camera, decoders ---
  std::optional<ScreenShare> screen_share;
  std::optional<MeetingEncoder> screen_encoder;
  // camera_source, camera_encoder, camera_device, camera_bitrate, camera_on, avatar_on, video_status,
  // preview_width/height/rgba, preview_generation and published live here, where the camera start works.
  OwnVideo own_video;
  PeerDecoders screen_decoders;
  PeerDecoders camera_decoders;
  std::optional<ShareFrameWindow> share_frame;

  std::optional<PeerRegion> region_request;
  std::optional<std::uint64_t> speaker;
  std::vector<MeetMessage> messages;
  std::string chat_draft;
  std::string status;
  std::string room;
  std::string video_info;
  Bytes avatar_rgb;
  Bytes avatar_nv12;
  std::string share_status;
  std::string own_number;
  std::vector<ControlRequest> control_requests;
  std::vector<std::uint64_t> controllers;
  std::vector<std::string> log;
  std::optional<std::string> mic_device;
  std::optional<std::string> speaker_device;
  std::uint32_t share_preview_width = 0;
  std::uint32_t share_preview_height = 0;
  std::optional<Bytes> share_preview_rgba;
  std::optional<ControlGrant> control_grant;
  MeetInstant last_adaptation;
  MeetInstant next_own_frame;
  MeetInstant next_screen_frame;
  MeetInstant next_region_request;
  MeetInstant next_cursor;
  MeetInstant last_screen_key;
  MeetInstant last_rate_time;
  std::map<std::uint64_t, RegionRequest> region_requests;
  std::map<std::uint64_t, RegionBox> regions;
  std::set<std::uint64_t> region_senders;
  std::map<std::uint64_t, PointerSpot> pointers;
  std::map<std::uint64_t, float> levels;
  std::set<std::uint64_t> typing;
  // The engine forgets a peer before it reports it gone; its name is kept here for the farewell notice.
  std::map<std::uint64_t, std::string> known_names;
  std::uint64_t video_frames_in = 0;
  std::uint64_t avatar_frame = 0;
  std::uint64_t next_blink = kFirstBlinkFrame;
  std::uint64_t own_frames_sent = 0;
  std::uint64_t screen_frames_sent = 0;
  std::uint64_t share_generation = 0;
  RegionBox region{0, 0, 1, 1};
  std::array<std::uint64_t, 2> rate_bytes{};
  std::optional<PointerSpot> last_cursor;
  float mic_level = 0;
  std::uint32_t screen_bitrate = kMeetingScreenBitrate;
  std::uint32_t encoder_reopens = 0;
  float mouth = 0;
  std::array<std::uint32_t, 2> rate_kbit{};
  bool offer_sent = false;
  bool hand_up = false;
  bool mic_muted = false;
  AvatarLook avatar_look;
  bool e2e = false;
  bool ended = false;
  bool sharing = false;
  bool noise_gate = true;
  bool share_border = true;
  bool control_allowed = false;
  bool control_pending = false;
  std::uint8_t gate_strictness = kNoiseGateStrictness;
  std::optional<MediaKeys> keys;
  MeetEngine engine;

  // Once per frame, never waiting: events, answers, microphone, received media, bitrates, own video, screen,
  // pointer, sharp regions, level decay and throughput.
  void step();

  // One-line senders; a failed send is dropped.
  void send_remote(bool on, std::string number) const { link.send(meet_command::Remote{on, std::move(number)}); }
  void send_raw(nlohmann::json message) const { link.send(meet_command::Raw{std::move(message)}); }
  void send_chat(std::string text) const { link.send(meet_command::Chat{std::move(text)}); }
  void raise_hand() const { link.send(meet_command::Hand{true}); }
  void leave() const { link.send(meet_command::Leave{}); }
  void admit(std::uint64_t peer) const { link.send(meet_command::Lobby{"admit", peer}); }

  // --- released first, in this order: signalling, media session, audio ---
  std::optional<MeetAudio> audio;
  // The media session's channels: audio_frames (mic_frames), camera_units, screen_units, media_events,
  // sdp_messages (sdp_to_media), offer, the three mids, stats, mic_muted (mic_off_cell), stop_flag, track_map.
  RtcSession media;
  MeetLink link;
};

// Sets every timer to `now`, as at construction.
void reset_meeting_timers(MeetController& controller, MeetInstant now);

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
