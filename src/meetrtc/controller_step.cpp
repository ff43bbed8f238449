/*
 * Advances the meeting by one step: it drains signalling and media events into the controller
 * record, sends own sound, pictures and pointer, and updates the meters. MeetController::step
 * fixes the order and reads the clock once, so the timed parts compare against the same instant.
 * Signalling events change names, permissions, pointers and zoom requests; the zoom requests are
 * later merged into one square to which the share is cropped. State held per peer is spread over
 * several containers, which forget_peer clears together.
 */
#include "meetrtc/controller_step.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "meetaudio/meet_audio_streams.h"
#include "meetrtc/bitrate.h"
#include "meetrtc/controller_ops.h"
#include "meetrtc/own_frames.h"

namespace wl {

namespace {

constexpr float kCursorMove = 0.002f;
// Thresholds as fractions of the shared area. A crop that shifts by no more than 0.04 and resizes
// by no more than 0.06 is not applied, because each applied change costs a forced key frame.
constexpr float kRegionMove = 0.04f;
constexpr float kRegionResize = 0.06f;
constexpr float kRegionMargin = 1.24f;
constexpr float kRegionSmallest = 0.02f;
constexpr float kRegionWhole = 0.92f;
constexpr float kRegionMinimumSide = 0.001f;
constexpr float kLevelDecay = 0.9f;
constexpr RegionBox kWholeScreen{0, 0, 1, 1};

// NaN counts as 0, everything else is held to 0..1.
float unit_value(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// JSON has no NaN or infinity, so such a value is sent as null.
nlohmann::json finite_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string listed_name(const Zustand& state, std::uint64_t peer) {
  for (const auto& person : state.leute) {
    if (person.id == peer) return person.name;
  }
  return {};
}

void remember_names(MeetController& c, const Zustand& state) {
  for (const auto& person : state.leute) c.known_names[person.id] = person.name;
}

// State newly kept per peer has to be cleared here too, or it outlives the peer. known_names is
// left alone because on_gone still needs it for the notice.
void forget_peer(MeetController& c, std::uint64_t peer) {
  drop_peer_decoder(c.camera_decoders, peer);
  drop_peer_decoder(c.screen_decoders, peer);
  std::erase_if(c.control_requests, [peer](const ControlRequest& r) { return r.peer == peer; });
  std::erase(c.controllers, peer);
  // Only the number is taken away; the grant record itself stays, so readers have to test the
  // number as well.
  if (c.control_grant && c.control_grant->peer == peer) c.control_grant->number.reset();
  c.typing.erase(peer);
  c.pointers.erase(peer);
  c.regions.erase(peer);
  c.region_senders.erase(peer);
  c.levels.erase(peer);
  c.region_requests.erase(peer);
}

void on_gone(MeetController& c, std::uint64_t peer) {
  forget_peer(c, peer);
  std::string name = listed_name(snapshot_meet_state(c.link), peer);
  // The snapshot may already lack the peer who left, so the remembered name comes second and the
  // number last, as in "#7". That is why known_names is erased only after this lookup.
  if (name.empty()) {
    auto known = c.known_names.find(peer);
    name = known != c.known_names.end() ? known->second : "#" + std::to_string(peer);
  }
  c.known_names.erase(peer);
  give_notice(c, name + " ist gegangen");
}

void on_answer(MeetController& c, const meet_event::SteuerungBeantwortet& answer) {
  c.control_pending = false;
  const std::string name = participant_name(c.link, answer.von);
  if (!answer.gewaehrt) {
    if (c.control_grant) c.control_grant->number.reset();
    give_notice(c, name + " hat die Steuerung abgelehnt");
  } else if (has_ascii_digit(answer.tnid)) {
    c.control_grant = ControlGrant{answer.von, answer.tnid};
    give_notice(c, name + " erlaubt dir die Steuerung");
  } else {
    c.status = name + " hat zugesagt, hat aber keine Tarnovelle-Nummer";
  }
}

void on_sdp(MeetController& c, const meet_event::Sdp& sdp) {
  // Anything other than "answer" is handed on as a remote offer. The media session's reply to it
  // comes back through take_sdp_answer in step.
  if (sdp.art != "answer") {
    hand_remote_offer(c.media, sdp.sdp);
    return;
  }
  hand_remote_answer(c.media, sdp.sdp);
  send_raw_json(c.link, {{"t", "publish"}, {"mid", c.media.audio_mid}, {"screen", false}});
  send_raw_json(c.link, {{"t", "publish"}, {"mid", c.media.camera_mid}, {"screen", false}});
  send_raw_json(c.link, {{"t", "publish"}, {"mid", c.media.screen_mid}, {"screen", true}});
  c.own_video.published = true;
  // The room learns the camera's present state right after the publish messages: with the camera
  // off, the mute value is true.
  c.link.send(meet_command::Mute{"video", !c.own_video.camera_on});
}

// Sets the same flags as set_mic_muted but sends no Mute command, since the order came from the
// room. Kinds other than audio are ignored.
void on_forced_mute(MeetController& c, const meet_event::ZwangStumm& mute) {
  if (mute.art != "audio") return;
  c.mic_muted = true;
  if (c.audio && c.audio->mute) c.audio->mute->store(true);
  if (c.media.mic_muted) c.media.mic_muted->store(true);
  give_notice(c, "Der Gastgeber hat dich stummgeschaltet");
}

void on_control_request(MeetController& c, const meet_event::SteuerungAngefragt& request) {
  // A repeated request gives another notice but no second entry, so a peer has at most one open
  // request in the list.
  const bool known = std::any_of(c.control_requests.begin(), c.control_requests.end(),
                                 [&](const ControlRequest& r) { return r.peer == request.peer; });
  if (!known) c.control_requests.push_back(ControlRequest{request.peer, request.name});
  give_notice(c, request.name + " bittet um die Steuerung");
}

void on_closed(MeetController& c, const std::string& text) {
  c.status = text;
  c.ended = true;
}

bool region_applies(const RegionBox& now, const RegionBox& target) {
  if (target == now) return false;
  if (now == kWholeScreen || target == kWholeScreen) return true;
  return std::fabs(target.x - now.x) > kRegionMove || std::fabs(target.y - now.y) > kRegionMove ||
         std::fabs(target.w - now.w) > kRegionResize;
}

}  // namespace

float sample_peak(std::span<const std::int16_t> samples) {
  int largest = 0;
  // The absolute value of -32768 does not fit into 16 bits, so the work is done in int; that
  // sample gives exactly 1.0.
  for (const std::int16_t sample : samples) largest = std::max(largest, std::abs(static_cast<int>(sample)));
  return static_cast<float>(largest) / 32768.0f;
}

void handle_meet_event(MeetController& c, const MeetEvent& event, MeetInstant now) {
  namespace e = meet_event;
  if (std::holds_alternative<e::Willkommen>(event)) {
    if (c.offer_sent) return;
    c.offer_sent = true;
    send_raw_json(c.link, {{"t", "offer"}, {"sdp", c.media.offer}});
  } else if (const auto* joined = std::get_if<e::Dazu>(&event)) {
    // Stored here too, so that somebody who joins and leaves within one batch of events, and is
    // missing from the snapshot, still has a name in the leaving notice.
    c.known_names[joined->value.id] = joined->value.name;
    give_notice(c, joined->value.name + " ist dazugekommen");
  } else if (const auto* gone = std::get_if<e::Weg>(&event)) {
    on_gone(c, gone->value);
  } else if (const auto* chat = std::get_if<e::Chat>(&event)) {
    c.messages.push_back(MeetMessage{chat->von, chat->text});
  } else if (const auto* typing = std::get_if<e::Tippt>(&event)) {
    if (typing->an) {
      c.typing.insert(typing->peer);
    } else {
      c.typing.erase(typing->peer);
    }
  } else if (const auto* mute = std::get_if<e::ZwangStumm>(&event)) {
    on_forced_mute(c, *mute);
  } else if (const auto* speaker = std::get_if<e::Sprecher>(&event)) {
    c.speaker = speaker->value;
  } else if (const auto* remote = std::get_if<e::Fernsteuerung>(&event)) {
    const Zustand state = snapshot_meet_state(c.link);
    if (remote->peer != state.ich && !remote->tnid.empty()) {
      give_notice(c, participant_name(state, remote->peer) + " erlaubt Fernsteuerung (" + remote->tnid + ")");
    }
  } else if (const auto* request = std::get_if<e::SteuerungAngefragt>(&event)) {
    on_control_request(c, *request);
  } else if (const auto* answer = std::get_if<e::SteuerungBeantwortet>(&event)) {
    on_answer(c, *answer);
  } else if (std::holds_alternative<e::SteuerungZurueck>(event)) {
    if (c.control_grant && c.control_grant->number) {
      c.control_grant->number.reset();
      give_notice(c, "Die Steuerungsfreigabe wurde zurueckgenommen");
    }
  } else if (const auto* pointer = std::get_if<e::Zeiger>(&event)) {
    // Peers' numbers reach the room's drawing: held to the shared area like everything else they send.
    c.pointers[pointer->peer] = PointerSpot{unit_value(pointer->x), unit_value(pointer->y)};
  } else if (const auto* wish = std::get_if<e::Bereichswunsch>(&event)) {
    // One's own zoom never crops what everybody else receives.
    if (wish->peer == snapshot_meet_state(c.link).ich) return;
    // Kept as received, since sharp_region_target does the clamping. A newer wish of the same peer
    // replaces the older one and starts its lifetime again.
    c.region_requests[wish->peer] = RegionRequest{{wish->x, wish->y, wish->w, wish->h}, now};
  } else if (const auto* region = std::get_if<e::Bereich>(&event)) {
    c.region_senders.insert(region->peer);
    c.regions[region->peer] =
        RegionBox{unit_value(region->x), unit_value(region->y), unit_value(region->w), unit_value(region->h)};
  } else if (const auto* refused = std::get_if<e::Abgewiesen>(&event)) {
    on_closed(c, refused->value);
  } else if (const auto* removed = std::get_if<e::Rausgeworfen>(&event)) {
    on_closed(c, removed->value);
  } else if (const auto* over = std::get_if<e::Beendet>(&event)) {
    on_closed(c, over->value);
  } else if (const auto* track = std::get_if<e::Spur>(&event)) {
    if (c.media.track_map) update_shared_peer_map(c.media.track_map, track->mid, track->peer, track->bildschirm);
  } else if (const auto* sdp = std::get_if<e::Sdp>(&event)) {
    on_sdp(c, *sdp);
  } else if (const auto* fault = std::get_if<e::Fehler>(&event)) {
    c.status = fault->code + ": " + fault->text;
  } else if (const auto* cut = std::get_if<e::Getrennt>(&event)) {
    // Once a refusal, a removal or the meeting's end has set the status, a disconnect must not
    // overwrite that reason.
    if (c.ended) return;
    c.status = cut->value.empty() ? "Verbindung beendet" : "Verbindung weg: " + cut->value;
  }
}

void handle_media_event(MeetController& c, MediaEvent& event) {
  namespace m = media_event;
  if (std::holds_alternative<m::Verbunden>(event)) {
    c.status = "Ton verbunden";
  } else if (auto* sound = std::get_if<m::Ton>(&event)) {
    float& level = c.levels[sound->peer];
    // Keeps the larger value, so the meter jumps up at once and falls only through the decay in
    // step: a peak of 0.5 reads 0.45 after this step and about 0.17 after ten.
    level = std::max(level, sample_peak(sound->pcm));
    if (c.audio && c.audio->playout) queue_peer_audio(*c.audio->playout, sound->peer, sound->pcm);
  } else if (auto* picture = std::get_if<m::Bild>(&event)) {
    c.video_info = picture->codec;
    ++c.video_frames_in;
    // Camera and screen use separate decoders, as one peer can send both streams at once.
    decode_peer_frame(picture->bildschirm ? c.screen_decoders : c.camera_decoders, picture->peer, picture->data);
  } else if (auto* status = std::get_if<m::Status>(&event)) {
    c.status = status->text;
  } else if (auto* end = std::get_if<m::Ende>(&event)) {
    if (!end->text.empty()) c.status = end->text;
  }
}

void send_microphone(MeetController& c) {
  if (!c.audio) return;
  // The queue is drained even when the session has no audio queue, so old sound does not pile up.
  // The level is smoothed: starting from 0, two full-scale frames give 0.3 and then 0.51.
  while (auto frame = c.audio->frames.try_receive()) {
    c.mic_level = 0.7f * c.mic_level + 0.3f * sample_peak(*frame);
    if (c.media.audio_frames) (void)c.media.send_audio_frame(std::move(*frame));
  }
}

void report_pointer(MeetController& c, MeetInstant now) {
  if (!c.sharing || now < c.next_cursor) return;
  // Moved on before the checks below, so a cursor that cannot be read is also asked for only once
  // per period.
  c.next_cursor = now + kCursorPeriod;
  if (!c.screen_share) return;
  const auto cursor = c.engine.cursor(c.screen_share->target());
  if (!cursor) return;
  // Compared with the last position sent, not the last one seen, so a slow drift adds up until it
  // passes the threshold. A NaN makes the test false and goes out as null.
  if (c.last_cursor && std::fabs(cursor->x - c.last_cursor->x) <= kCursorMove &&
      std::fabs(cursor->y - c.last_cursor->y) <= kCursorMove) {
    return;
  }
  c.last_cursor = PointerSpot{cursor->x, cursor->y};
  send_raw_json(c.link, {{"t", "cursor"}, {"x", finite_or_null(cursor->x)}, {"y", finite_or_null(cursor->y)}});
}

RegionBox sharp_region_target(const std::vector<RegionBox>& requests) {
  // An inverted box, so that the first usable request sets all four edges through min and max.
  float x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  bool any = false;
  for (const auto& r : requests) {
    // The negated test also skips NaN sides, which a plain "less or equal" would let through.
    if (!(r.w > kRegionMinimumSide && r.h > kRegionMinimumSide)) continue;
    any = true;
    const float x = unit_value(r.x);
    const float y = unit_value(r.y);
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, unit_value(x + unit_value(r.w)));
    y1 = std::max(y1, unit_value(y + unit_value(r.h)));
  }
  if (!any) return kWholeScreen;
  // The longer side plus its margin sets the square. A single request with x 0.2, y 0.3, w 0.3 and
  // h 0.2 gives a side of 1.24 x 0.3 = 0.372, a left edge of 0.35 - 0.186 = 0.164 and a top of 0.4
  // - 0.186 = 0.214. Equal fractions of width and height keep the proportions of the picture.
  const float side = std::min(1.0f, std::max(kRegionMargin * std::max(x1 - x0, kRegionSmallest),
                                             kRegionMargin * std::max(y1 - y0, kRegionSmallest)));
  // Reached when the requests span more than about 0.742 of a side; such a crop would show nearly
  // everything anyway.
  if (side > kRegionWhole) return kWholeScreen;
  // Near an edge the square is pushed inwards and keeps its size. The upper bound is not negative
  // because side is at most 0.92 here.
  const float left = std::clamp((x0 + x1) / 2 - side / 2, 0.0f, 1.0f - side);
  const float top = std::clamp((y0 + y1) / 2 - side / 2, 0.0f, 1.0f - side);
  return RegionBox{left, top, side, side};
}

void serve_sharp_regions(MeetController& c, MeetInstant now) {
  if (!c.sharing) return;
  // A viewer has to repeat a wish within eight seconds to keep it. When the last one has expired,
  // the list is empty and the target returns to the whole screen. The first comparison keeps
  // entries stamped later than now.
  std::erase_if(c.region_requests, [now](const auto& entry) {
    return now >= entry.second.received && now - entry.second.received >= kRegionRequestLife;
  });
  std::vector<RegionBox> requests;
  for (const auto& [peer, request] : c.region_requests) requests.push_back(request.box);
  const RegionBox target = sharp_region_target(requests);
  if (!region_applies(c.region, target)) return;
  c.region = target;
  if (c.screen_share) {
    set_share_region(c.screen_share->cells().region, target.x, target.y, target.w, target.h);
  }
  // The crop is set before the key frame is forced, so the encoder starts afresh around the change
  // instead of describing it as a difference from the old picture. Noting the time keeps
  // last_screen_key true for this extra key frame.
  if (c.screen_encoder && c.screen_encoder->encoder) {
    c.screen_encoder->encoder->force_key_frame();
    c.last_screen_key = now;
  }
  send_raw_json(c.link, {{"t", "region-on"}, {"x", target.x}, {"y", target.y}, {"w", target.w}, {"h", target.h}});
}

void measure_throughput(MeetController& c, MeetInstant now) {
  // At least one full period has to pass, which also keeps the division below away from zero
  // seconds.
  if (now < c.last_rate_time || now - c.last_rate_time < kRatePeriod) return;
  const double seconds = std::chrono::duration<double>(now - c.last_rate_time).count();
  const MediaStats stats = read_media_stats(c.media);
  const std::array<std::uint64_t, 2> counters{stats.bytes_sent, stats.bytes_received};
  for (std::size_t i = 0; i < counters.size(); ++i) {
    // A counter that fell counts as no growth; the unsigned subtraction would otherwise wrap to a
    // huge rate. Growth of 125000 bytes in one second gives 1000 kbit/s.
    const std::uint64_t grown = counters[i] >= c.rate_bytes[i] ? counters[i] - c.rate_bytes[i] : 0;
    c.rate_kbit[i] = saturate_u32(static_cast<double>(grown) * 8.0 / seconds / 1000.0);
  }
  c.rate_bytes = counters;
  c.last_rate_time = now;
}

void MeetController::step() {
  const MeetInstant now = engine.clock->steady_now();
  auto events = drain_meet_events(link);
  // Names are stored before the events are handled, so the notices made from them can fall back on
  // known_names.
  if (!events.empty()) remember_names(*this, snapshot_meet_state(link));
  for (const auto& event : events) handle_meet_event(*this, event, now);
  // One answer goes out per step; further ones wait in their queue for the next steps.
  if (auto answer = take_sdp_answer(media)) send_raw_json(link, {{"t", "answer"}, {"sdp", *answer}});
  send_microphone(*this);
  for (auto& event : drain_media_events(media)) handle_media_event(*this, event);
  adapt_bitrates(*this, now);
  answer_key_frame_wishes(*this);
  send_own_video_frame(*this, now);
  keep_share_frame_in_line(*this);
  send_screen_frame(*this, now);
  report_pointer(*this, now);
  serve_sharp_regions(*this, now);
  for (auto& [peer, level] : levels) level *= kLevelDecay;
  measure_throughput(*this, now);
}

}  // namespace wl
