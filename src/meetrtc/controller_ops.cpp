/*
 * Applies the user's actions to a running MeetController and passes those that concern the room on
 * through its link. Screen sharing goes through set_screen_share, which opens the share first and
 * the encoder second and records them only when both worked; stopping takes the same state apart
 * and revokes control given to others. Messages without a command type of their own go out as raw
 * JSON with their kind in "t". The flags of the media session and the audio streams are shared
 * pointers that may be empty, so they are tested before use.
 */
#include "meetrtc/controller_ops.h"

#include <utility>

namespace wl {

namespace {

// The camera start works on the own-video record; the room hears of it through this controller's link.
struct RoomMute {
  // The callback holds a reference to this controller's link, so it is valid only while the
  // controller stays where it is. It is bound for the length of one call and cleared in the
  // destructor, on every way out of the scope, so it cannot dangle after the controller is moved.
  explicit RoomMute(MeetController& c) : video(c.own_video) {
    video.mute = [&link = c.link](std::string_view kind, bool on) {
      link.send(meet_command::Mute{std::string(kind), on});
    };
  }
  ~RoomMute() { video.mute = nullptr; }
  OwnVideo& video;
};

void stop_screen_share(MeetController& c) {
  if (c.screen_share) {
    // Moving from an optional leaves it engaged, hence the explicit reset; without it
    // c.screen_share would still test true and set_screen_share would ignore the next start.
    std::optional<ScreenShare> share = std::move(c.screen_share);
    c.screen_share.reset();
    share->cells().stop->store(true);
  }
  c.screen_encoder.reset();
  c.sharing = false;
  release_share_frame(c);
  c.share_preview_rgba.reset();
  ++c.share_generation;
  c.share_status.clear();
  // One revoke without a peer is sent instead of one for each controller.
  if (!c.controllers.empty()) {
    c.controllers.clear();
    send_control_revoke(c.link, std::nullopt);
  }
  c.control_requests.clear();
  send_raw_json(c.link, {{"t", "screen"}, {"on", false}});
}

void start_screen_share(MeetController& c, ShareTarget choice) {
  auto share = c.engine.spawn_share(choice);
  if (!share) {
    c.share_status = "Kein Bildschirm: " + share.error_text();
    c.sharing = false;
    return;
  }
  auto encoder =
      c.engine.open_encoder(share->output_width(), share->output_height(), kShareFrameRate, kMeetingScreenBitrate);
  if (!encoder) {
    // The share exists by now but is not stored in the controller yet, so stop_screen_share could
    // not reach it and its stop flag has to be set here.
    share->cells().stop->store(true);
    c.share_status = "Kein Kodierer: H.264-Kodierer: " + encoder.error_text();
    c.sharing = false;
    return;
  }
  c.share_status = "Teile " + share->description();
  c.screen_share.emplace(std::move(*share));
  c.screen_encoder.emplace(std::move(*encoder));
  c.screen_bitrate = kMeetingScreenBitrate;
  c.sharing = true;
  c.screen_frames_sent = 0;
  // Backdated by nine seconds, so an interval measured from the last key frame has already run
  // that long when the share begins.
  c.last_screen_key = c.engine.clock->steady_now() - kFirstShareKeyLead;
  send_raw_json(c.link, {{"t", "publish"}, {"mid", c.media.screen_mid}, {"screen", true}});
  send_raw_json(c.link, {{"t", "screen"}, {"on", true}});
  // An older frame is closed before a new one opens, and also when the border is switched off.
  release_share_frame(c);
  if (!c.share_border) return;
  if (auto rect = c.engine.share_rect(c.screen_share->target())) {
    c.share_frame = ShareFrameWindow{c.engine.open_frame(*rect), *rect};
  }
}

}  // namespace

void send_raw_json(const MeetLink& link, nlohmann::json message) { link.send(meet_command::Raw{std::move(message)}); }

void give_notice(MeetController& c, std::string text) { c.messages.push_back(MeetMessage{0, std::move(text)}); }

// The mute state is held in the record, the media session and the audio streams, and they have to
// agree; apply_audio_devices copies c.mic_muted into streams opened later.
void set_mic_muted(MeetController& c, bool muted) {
  c.mic_muted = muted;
  if (c.media.mic_muted) c.media.mic_muted->store(muted);
  if (c.audio && c.audio->mute) c.audio->mute->store(muted);
  c.link.send(meet_command::Mute{"audio", muted});
}

void start_meeting_camera(MeetController& c, bool on) {
  RoomMute mute(c);
  // The own_video argument selects the overload for the record; passing c would call this function
  // again without end.
  wl::start_meeting_camera(c.own_video, on);
}

void start_avatar_source(MeetController& c, bool on) {
  RoomMute mute(c);
  wl::start_avatar_source(c.own_video, on);
}

void release_share_frame(MeetController& c) { c.share_frame.reset(); }

// A start while a share exists is ignored, even with another choice; changing the target takes a
// stop first.
void set_screen_share(MeetController& c, bool on, ShareTarget choice) {
  if (!on) {
    stop_screen_share(c);
  } else if (!c.screen_share) {
    start_screen_share(c, choice);
  }
}

std::optional<std::string> start_screen_share_checked(MeetController& c, bool on, ShareTarget choice) {
  set_screen_share(c, on, choice);
  if (!on || c.sharing) return std::nullopt;
  if (!c.share_status.empty()) return c.share_status;
  return "Bildschirm laesst sich nicht teilen";
}

void send_control_revoke(const MeetLink& link, std::optional<std::uint64_t> peer) {
  nlohmann::json message{{"t", "control-revoke"}};
  if (peer) message["peer"] = *peer;
  send_raw_json(link, std::move(message));
}

void send_control_answer(const MeetLink& link, std::uint64_t peer, bool grant, const std::string& number) {
  send_raw_json(link, {{"t", "control-answer"}, {"peer", peer}, {"grant", grant}, {"tnid", grant ? number : ""}});
}

// Withdrawing goes through without conditions. Allowing needs an own number with at least one
// digit; otherwise only the status text changes and the room hears nothing.
void set_control_allowed(MeetController& c, bool allowed) {
  if (!allowed) {
    c.control_allowed = false;
    c.link.send(meet_command::Remote{false, c.own_number});
    return;
  }
  if (!has_ascii_digit(c.own_number)) {
    c.status = "Keine Tarnovelle-Nummer - Steuerung nicht freigebbar";
    return;
  }
  c.control_allowed = true;
  c.link.send(meet_command::Remote{true, c.own_number});
  give_notice(c, "Du erlaubst jetzt Fernsteuerung");
}

void leave_meeting(MeetController& c) {
  if (c.own_video.camera_source) c.own_video.camera_source->request_stop();
  if (c.screen_share) {
    c.screen_share->cells().stop->store(true);
    send_raw_json(c.link, {{"t", "screen"}, {"on", false}});
  }
  // Comes after the screen-off message, which has to be sent while still in the room.
  c.link.send(meet_command::Leave{});
  if (c.media.stop_flag) c.media.stop_flag->store(true);
}

void apply_audio_devices(MeetController& c, const std::optional<std::string>& mic,
                         const std::optional<std::string>& speaker) {
  if (mic == c.mic_device && speaker == c.speaker_device) return;
  const auto previous_mic = std::exchange(c.mic_device, mic);
  const auto previous_speaker = std::exchange(c.speaker_device, speaker);
  const bool had_audio = c.audio.has_value();
  // Closes the running streams before the new pair opens, so two sets do not compete for the
  // devices.
  c.audio.reset();
  auto audio = c.engine.start_audio(c.mic_device, c.speaker_device);
  if (!audio) {
    const std::string text = "Kein Ton-Geraet: " + audio.error_text();
    c.status = text;
    c.log.push_back(text);
    // The devices that worked a moment ago come back rather than leaving the meeting silent.
    c.mic_device = previous_mic;
    c.speaker_device = previous_speaker;
    // Without working streams before, there is nothing to return to. After a successful return the
    // status still tells why the new pair failed.
    if (!had_audio) return;
    audio = c.engine.start_audio(c.mic_device, c.speaker_device);
    if (!audio) return;
  } else {
    c.status = "Mikrofon: " + audio->mic_name + " / Lautsprecher: " + audio->speaker_name;
    c.log.push_back(c.status);
  }
  // Newly opened streams do not know the user's settings; without these copies a change of device
  // could unmute a muted user.
  if (audio->mute) audio->mute->store(c.mic_muted);
  if (audio->gate_on) audio->gate_on->store(c.noise_gate);
  if (audio->gate_strictness) audio->gate_strictness->store(c.gate_strictness);
  c.audio.emplace(std::move(*audio));
}

std::string participant_name(const Zustand& state, std::uint64_t peer) {
  if (peer == state.ich) return "Du";
  for (const auto& person : state.leute) {
    if (person.id == peer) return person.name;
  }
  return "#" + std::to_string(peer);
}

std::string participant_name(const MeetLink& link, std::uint64_t peer) {
  return participant_name(snapshot_meet_state(link), peer);
}

}  // namespace wl
