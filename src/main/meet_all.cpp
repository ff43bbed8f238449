// --meetalles: the whole meeting session of the window, without a window. Until the meeting controller
// exists, its per-frame step is the media client loop with the session's own camera, share and audio.
#include <thread>

#include "main/meet_media_client.h"
#include "meet/meet_api.h"
#include "meetaudio/meet_audio_streams.h"
#include "meetcam/own_video.h"
#include "meetschirm/share_geometry.h"

namespace wl {

namespace {

using namespace std::chrono_literals;
using ull = unsigned long long;
constexpr auto kStepPause = 20ms;
constexpr auto kTonePace = 20ms;
constexpr std::uint64_t kCameraAt = 3;
constexpr std::uint64_t kShareAt = 8;
constexpr std::uint64_t kControlAt = 12;
constexpr std::uint32_t kShareRate = 15;

const char* yes_no(bool value) { return value ? "true" : "false"; }

// The stand-in for the meeting controller's step: what the meeting window does with the session per frame.
struct AllStep {
  MeetController& c;
  OwnVideo own;
  bool answer_applied = false;
  float phase = 0;
  RoleClock::time_point next_tone = RoleClock::now();

  void publish_screen() { send_raw(c.signalling, publish_message(c.rtc.screen_mid, true)); }

  void on_event(const MeetEvent& event) {
    if (std::holds_alternative<meet_event::Willkommen>(event)) {
      c.in_room = true;
      own.in_meeting = true;
      if (c.offer_sent) return;
      c.offer_sent = true;
      send_raw(c.signalling, {{"t", "offer"}, {"sdp", c.rtc.offer}});
    } else if (const auto* waiting = std::get_if<meet_event::WarteDazu>(&event)) {
      admit(c.signalling, waiting->peer);
    } else if (const auto* track = std::get_if<meet_event::Spur>(&event)) {
      update_shared_peer_map(c.rtc.track_map, track->mid, track->peer, track->bildschirm);
    } else if (const auto* sdp = std::get_if<meet_event::Sdp>(&event)) {
      if (sdp->art == "offer") hand_remote_offer(c.rtc, sdp->sdp);
      if (sdp->art != "answer") return;
      hand_remote_answer(c.rtc, sdp->sdp);
      send_raw(c.signalling, publish_message(c.rtc.audio_mid, false));
      send_raw(c.signalling, publish_message(c.rtc.camera_mid, false));
      if (c.share_on) publish_screen();
      answer_applied = true;
    } else if (const auto* gone = std::get_if<meet_event::Getrennt>(&event)) {
      c.log.push_back("Getrennt: " + gone->value);
      c.in_room = false;
    }
  }

  void on_media(MediaEvent& event) {
    if (auto* picture = std::get_if<media_event::Bild>(&event)) {
      ++c.video_frames_seen;
      c.last_codec = picture->codec;
      decode_peer_frame(picture->bildschirm ? c.screen_decoders : c.camera_decoders, picture->peer, picture->data);
    } else if (auto* sound = std::get_if<media_event::Ton>(&event)) {
      if (c.audio) queue_peer_audio(*c.audio->playout, sound->peer, sound->pcm);
    }
  }

  void send_audio() {
    if (c.audio) {
      while (auto frame = c.audio->frames.try_receive()) {
        send_test_message(c.rtc, test_message::Audio{std::move(*frame)});
      }
      return;
    }
    // Without a sound device the self-test speaks its test tone.
    while (RoleClock::now() >= next_tone) {
      next_tone += kTonePace;
      send_test_message(c.rtc, test_message::Audio{test_tone_frame(phase)});
    }
  }

  static void send_video(const FrameSlot& slot, std::optional<MeetingEncoder>& encoder, const RtcSession& rtc,
                         bool screen) {
    if (!encoder) return;
    auto frame = take_shared_slot(slot);
    if (!frame) return;
    auto unit = encode_meeting_frame(*encoder, frame->bytes);
    if (!unit || unit->empty()) return;
    if (screen) {
      send_test_message(rtc, test_message::Screen{std::move(*unit)});
    } else {
      send_test_message(rtc, test_message::Camera{std::move(*unit)});
    }
  }

  void step() {
    for (const auto& event : drain_meet_events(c.signalling)) on_event(event);
    if (auto answer = take_sdp_answer(c.rtc)) send_raw(c.signalling, {{"t", "answer"}, {"sdp", *answer}});
    for (auto& event : drain_media_events(c.rtc)) on_media(event);
    send_audio();
    if (own.camera) send_video(own.camera->cells().frames, own.encoder, c.rtc, false);
    if (c.screen_share) send_video(c.screen_share->cells().frames, c.screen_encoder, c.rtc, true);
  }

  void start_camera() {
    own.mute = [this](std::string_view kind, bool on) { c.signalling.send(meet_command::Mute{std::string(kind), on}); };
    start_meeting_camera(own, true);
    c.video_on = own.video_on;
    c.camera_status = own.status;
  }

  void start_share() {
    auto share = spawn_screen_share_thread(ShareTarget{ShareKind::Monitor, 0});
    if (!share) {
      c.share_error = share.error_text();
      return;
    }
    auto encoder = open_meeting_encoder(share->output_width(), share->output_height(), kShareRate, c.screen_bitrate);
    if (!encoder) {
      c.share_error = "H.264-Kodierer: " + encoder.error_text();
      return;
    }
    c.share_error = "Bildschirm: " + share->description();
    c.screen_share.emplace(std::move(*share));
    c.screen_encoder.emplace(std::move(*encoder));
    c.share_on = true;
    c.signalling.send(meet_command::Screen{true});
    if (answer_applied) publish_screen();
  }

  void allow_control() {
    c.control_allowed = has_ascii_digit(c.program_number);
    send_meet_command(c.signalling, true, c.program_number);
  }

  void leave_meeting() {
    start_meeting_camera(own, false);
    if (c.share_on) c.signalling.send(meet_command::Screen{false});
    c.screen_share.reset();
    c.share_on = false;
    leave(c.signalling);
    if (c.rtc.stop_flag) c.rtc.stop_flag->store(true);
  }
};

}  // namespace

int run_meetalles(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetalles", "NativAlles", 35);
  MeetingSessionInputs inputs{meeting_server_base(), args.room, args.password, args.name,
                              args.extra.value_or(std::string(kSampleProgramNumber)), false, std::nullopt,
                              std::nullopt, find_meeting_key(arguments, "--meetalles")};
  auto controller = start_meeting_session(std::move(inputs));
  if (!controller) {
    say("ALLES FEHLER Beitritt: %s\n", controller.error_text().c_str());
    return kRoleFailed;
  }
  MeetController& c = *controller;
  say("ALLES E2E %s\n", yes_no(c.e2e_on));
  say("ALLES START %s\n", c.status.c_str());
  AllStep step{c};
  bool camera_started = false;
  bool share_started = false;
  bool control_started = false;
  const auto start = RoleClock::now();
  while (elapsed_seconds(start) < args.seconds) {
    step.step();
    const std::uint64_t elapsed = elapsed_seconds(start);
    if (!camera_started && elapsed >= kCameraAt) {
      camera_started = true;
      step.start_camera();
      say("ALLES KAMERA %s (%s)\n", yes_no(c.video_on), c.camera_status.c_str());
    }
    if (!share_started && elapsed >= kShareAt) {
      share_started = true;
      step.start_share();
      say("ALLES SCHIRM %s (%s)\n", yes_no(c.share_on), c.share_error.c_str());
    }
    if (!control_started && elapsed >= kControlAt) {
      control_started = true;
      step.allow_control();
      say("ALLES STEUERUNG %s\n", yes_no(c.control_allowed));
    }
    std::this_thread::sleep_for(kStepPause);
  }
  const Zustand state = snapshot_meet_state(c.signalling);
  const MediaStats media = read_media_stats(c.rtc);
  say("ALLES ERGEBNIS leute=%zu ton_gesendet=%llu ton_empfangen=%llu kamera_gesendet=%llu schirm_gesendet=%llu "
      "bild_empfangen=%llu codec=%s\n",
      state.leute.size(), static_cast<ull>(media.audio_sent), static_cast<ull>(media.audio_received),
      static_cast<ull>(media.camera_sent), static_cast<ull>(media.screen_sent), static_cast<ull>(media.video_received),
      c.last_codec.c_str());
  say("ALLES ZUSTAND kamera=%s schirm=%s steuerung=%s meldung=%s kamera_meldung=%s schirm_meldung=%s\n",
      yes_no(c.video_on), yes_no(c.share_on), yes_no(c.control_allowed), c.status.c_str(), c.camera_status.c_str(),
      c.share_error.c_str());
  // What the window would show as decoded pictures; with end-to-end keys only openable frames get here.
  say("ALLES BILDER kamera=%llu schirm=%llu\n", static_cast<ull>(c.camera_decoders.total_pictures),
      static_cast<ull>(c.screen_decoders.total_pictures));
  step.leave_meeting();
  std::this_thread::sleep_for(600ms);
  say("ALLES FERTIG\n");
  return 0;
}

}  // namespace wl
