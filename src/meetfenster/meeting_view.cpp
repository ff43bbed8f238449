/*
 * Runs one frame of a joined meeting: it steps the controller, takes a snapshot of the room,
 * brings the textures up to date and gathers everything into a `RoomView` for the drawers, whose
 * answer is then carried out as room actions. Textures are held per peer and uploaded again only
 * when their generation changes. They must be synced before the view is built, because the view
 * lists the screens from the textures held. While the user waits in the lobby, only the lobby page
 * is drawn. Leaving ends the session and drops all textures together.
 */
#include "meetfenster/meeting_view.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "meetrtc/controller_ops.h"

namespace wl {

namespace {

constexpr float kSpeakingLevel = 0.06f;
constexpr auto kSectionRenewal = std::chrono::seconds(3);

// Uploads the picture unless the texture already shows its generation.
void keep_texture(std::optional<PeerTexture>& slot, const std::string& name, std::uint64_t generation,
                  std::uint32_t width, std::uint32_t height, const Bytes& rgba, const MeetWindowHooks& hooks) {
  if (slot && slot->generation == generation) return;
  MeetPicture picture = hooks.upload(name, width, height, rgba, slot ? &slot->picture : nullptr);
  slot = PeerTexture{generation, std::move(picture)};
}

// Brings the map in line with the decoders: new or changed pictures are uploaded, and peers
// without a decoded picture lose their texture.
void sync_peer_textures(const PeerDecoders& decoders, std::map<std::uint64_t, PeerTexture>& textures,
                        const std::string& prefix, const MeetWindowHooks& hooks) {
  for (const auto& [peer, picture] : decoders.pictures) {
    const auto count = decoders.picture_counts.find(peer);
    // A peer without a count gets generation 0, so its picture is uploaded once and then kept
    // until a count appears.
    const std::uint64_t generation = count == decoders.picture_counts.end() ? 0 : count->second;
    auto held = textures.find(peer);
    std::optional<PeerTexture> slot;
    // The entry is moved out because `keep_texture` works on an optional, and an upload gets the
    // previous picture along. Afterwards the slot is filled in either case, so it can be moved
    // back unchecked.
    if (held != textures.end()) slot = std::move(held->second);
    keep_texture(slot, prefix + std::to_string(peer), generation, picture.width, picture.height, picture.rgba,
                 hooks);
    textures[peer] = std::move(*slot);
  }
  std::erase_if(textures, [&](const auto& entry) { return !decoders.pictures.contains(entry.first); });
}

// No picture means no texture: once the camera or share stops delivering a preview, the old image
// goes too.
void sync_own_texture(std::optional<PeerTexture>& slot, const std::string& name, const std::optional<Bytes>& rgba,
                      std::uint64_t generation, std::uint32_t width, std::uint32_t height,
                      const MeetWindowHooks& hooks) {
  if (!rgba) {
    slot.reset();
    return;
  }
  keep_texture(slot, name, generation, width, height, *rgba, hooks);
}

// Falls back to the device name when the typed one is blank, the same rule by which `join` picks
// the name it sends.
std::string own_display_name(const MeetViewState& s, const MeetWindowHooks& hooks) {
  std::string name{trim(s.display_name)};
  if (name.empty() && hooks.device_name) name = hooks.device_name();
  return name;
}

// The own entry comes first and is built from the controller's local state, so a mute or raised
// hand shows without waiting for the server's list.
void fill_people(RoomView& view, const MeetController& c, const Zustand& room, const MeetViewState& s,
                 const MeetWindowHooks& hooks) {
  RoomPerson me;
  me.name = own_display_name(s, hooks);
  me.peer = room.ich;
  me.ton_aus = c.mic_muted;
  me.bild_aus = !c.own_video.camera_on;
  me.hand = c.hand_up;
  // 0 stands for no number yet. Without the check, an unknown own number and an unknown host, both
  // 0, would make the user host.
  me.host = room.ich != 0 && room.ich == room.gastgeber;
  me.me = 1;
  // A muted microphone never counts as speaking, whatever level is still measured.
  me.speaking = !c.mic_muted && c.mic_level > kSpeakingLevel;
  view.people.push_back(std::move(me));
  for (const Teilnehmer& person : room.leute) {
    // The welcome may list the user too; a second own entry would give two tiles under one id.
    if (room.ich != 0 && person.id == room.ich) continue;
    RoomPerson entry;
    entry.name = person.name;
    entry.tnid = person.tnid;
    entry.peer = person.id;
    entry.ton_aus = person.ton_aus;
    entry.bild_aus = person.bild_aus;
    entry.hand = person.hand;
    entry.host = room.gastgeber != 0 && room.gastgeber == person.id;
    const auto level = c.levels.find(person.id);
    // Either sign is enough: being the speaker the controller names, or a level above 0.06. A peer
    // at 0.08 is marked even while somebody else is the named speaker.
    entry.speaking = (c.speaker && *c.speaker == person.id) || (level != c.levels.end() && level->second > kSpeakingLevel);
    view.people.push_back(std::move(entry));
  }
}

// Messages from peer 0 get no sender name and are never marked as one's own, even while the own
// number is still 0.
void fill_chat(RoomView& view, const MeetController& c, const Zustand& room, MeetViewState& s) {
  for (const MeetMessage& message : c.messages) {
    view.chat.push_back({message.from == 0 ? std::string{} : participant_name(room, message.from), message.text,
                         message.from, message.from != 0 && message.from == room.ich});
  }
  const std::uint64_t count = view.chat.size();
  // With the chat tab open everything counts as read, and this is noted in the view state across
  // frames. Otherwise 12 messages with 9 seen give 3 unread; a list shorter than the seen count
  // gives 0 instead of an unsigned wrap.
  if (s.room_ui.side_open && s.room_ui.side_tab == 0) {
    s.chat_seen = count;
    view.unread = 0;
  } else {
    view.unread = static_cast<std::uint32_t>(count > s.chat_seen ? count - s.chat_seen : 0);
  }
}

void fill_info(RoomView& view, const MeetController& c, const MediaStats& stats) {
  view.info_lines = c.log;
  for (const std::string* line : {&c.status, &c.own_video.video_status, &c.share_status}) {
    if (!line->empty()) view.info_lines.push_back(*line);
  }
  view.info_lines.push_back("Ton: " + std::to_string(stats.audio_sent) + " raus / " +
                            std::to_string(stats.audio_received) + " rein · Bild: " +
                            std::to_string(stats.camera_sent + stats.screen_sent) + " raus / " +
                            std::to_string(stats.video_received) + " rein");
  if (c.sharing) view.info_lines.push_back("Bildschirm geteilt: " + std::to_string(c.screen_frames_sent) + " Bilder gesendet");
  view.info_lines.push_back("Meine Nummer: " + c.own_number);
}

// Describes pointer and section of the screen in focus. It reads `view.screens`, so the screens
// have to be listed before.
void fill_focus(RoomView& view, const MeetController& c, std::uint64_t ich) {
  const std::optional<std::uint64_t> focus = focused_screen(view, ich);
  if (!focus) return;
  // For the own share, pointer and section come straight from the local engine and controller; for
  // a peer they come from what the controller holds under that peer's number.
  if (*focus == ich && c.sharing) {
    if (c.screen_share) {
      if (auto cursor = c.engine.cursor(c.screen_share->target())) {
        view.sharer_pointer_known = true;
        view.sharer_pointer = {cursor->x, cursor->y};
      }
    }
    view.region_active = true;
    view.region_origin = {c.region.x, c.region.y};
    view.region_size = {c.region.w, c.region.h};
    view.region_capable = true;
    return;
  }
  if (auto pointer = c.pointers.find(*focus); pointer != c.pointers.end()) {
    view.sharer_pointer_known = true;
    view.sharer_pointer = {pointer->second.x, pointer->second.y};
  }
  if (auto region = c.regions.find(*focus); region != c.regions.end()) {
    view.region_active = true;
    view.region_origin = {region->second.x, region->second.y};
    view.region_size = {region->second.w, region->second.h};
  }
  view.region_capable = c.region_senders.contains(*focus);
}

}  // namespace

void sync_meeting_textures(MeetController& c, MeetViewState& s, const MeetWindowHooks& hooks) {
  // The same slot and name the pre-join preview uses; `join` empties the slot before the meeting
  // takes it over.
  sync_own_texture(s.own_texture, "meeteigen", c.own_video.preview_rgba, c.own_video.preview_generation,
                   c.own_video.preview_width, c.own_video.preview_height, hooks);
  // Cameras and screens have separate maps and name prefixes, so peer 7 can show both, as
  // "meetcam7" and "meetschirm7", without one replacing the other.
  sync_peer_textures(c.camera_decoders, s.camera_textures, "meetcam", hooks);
  sync_peer_textures(c.screen_decoders, s.screen_textures, "meetschirm", hooks);
  sync_own_texture(s.own_screen_texture, "meeteigenschirm", c.share_preview_rgba, c.share_generation,
                   c.share_preview_width, c.share_preview_height, hooks);
}

// Prefers a screen that is not one's own; the own share is the focus only when nobody else shares.
// As the view lists peers in ascending number, screens 4 and 9 beside the own one give 4.
std::optional<std::uint64_t> focused_screen(const RoomView& view, std::uint64_t ich) {
  for (const PeerName& screen : view.screens) {
    if (screen.peer != ich) return screen.peer;
  }
  if (view.screens.empty()) return std::nullopt;
  return view.screens.front().peer;
}

// Gathers the frame's data for the drawers. The one thing it changes in `s` is the count of chat
// messages seen.
RoomView build_room_view(const MeetController& c, const Zustand& room, const MediaStats& stats, MeetViewState& s,
                         const Meeting& meeting, const MeetWindowHooks& hooks) {
  RoomView view;
  // The meeting record fills in for number and title as long as the room state has none.
  view.room = room.raum.empty() ? meeting.id : room.raum;
  view.title = room.titel.empty() ? meeting.titel : room.titel;
  if (c.offer_sent && !room.verbunden) {
    // The server went away after the welcome: the media statistics keep their last word for a while,
    // and "verbinde …" would promise a reconnect nobody makes.
    view.path_text = "Verbindung zum Meeting-Server verloren";
    view.path_kind = 3;
  } else if (stats.connected) {
    view.path_text = "direkt verbunden";
    view.path_kind = 1;
  } else {
    view.path_text = room.verbunden ? "Medien verbinden …" : "verbinde …";
    view.path_kind = 2;
  }
  // Both rates are added, so 900 and 300 show as "1200 kbit/s". A sum of 0 leaves the text empty.
  const std::uint32_t rate = c.rate_kbit[0] + c.rate_kbit[1];
  if (rate != 0) view.rate_text = std::to_string(rate) + " kbit/s";
  fill_people(view, c, room, s, hooks);
  for (const Wartender& waiting : room.wartende) view.waiting.push_back({waiting.peer, waiting.name});
  fill_chat(view, c, room, s);
  fill_info(view, c, stats);
  for (const ControlRequest& request : c.control_requests) view.control_requests.push_back({request.peer, request.name});
  for (std::uint64_t peer : c.controllers) view.controllers.push_back({peer, participant_name(room, peer)});
  // A peer's screen is listed once its texture exists, so the drawers are not offered a share that
  // has no picture yet.
  for (const auto& [peer, texture] : s.screen_textures) view.screens.push_back({peer, participant_name(room, peer)});
  // Added under the own number, the key `room_pictures` uses for the same picture.
  if (c.sharing && s.own_screen_texture) view.screens.push_back({room.ich, "Du"});
  for (std::uint64_t peer : c.typing) view.typing.push_back(participant_name(room, peer));
  view.monitors = s.monitors;
  view.windows = s.windows;
  // A grant without a number is not shown yet; the offer appears once the number is there.
  if (c.control_grant && c.control_grant->number) {
    view.control_offer = ControlOffer{participant_name(room, c.control_grant->peer), *c.control_grant->number};
  }
  view.host = room.ich != 0 && room.ich == room.gastgeber;
  view.e2e = c.e2e;
  view.mic_muted = c.mic_muted;
  view.camera_on = c.own_video.camera_on;
  view.sharing = c.sharing;
  view.hand_up = c.hand_up;
  view.control_pending = c.control_pending;
  view.avatar_on = c.own_video.avatar_on;
  view.avatar_look = c.avatar_look;
  view.gate_strictness = c.gate_strictness;
  view.share_frame = c.share_border;
  view.gate_on = c.noise_gate;
  // Control needs somebody else's screen; a decoded picture under the own number does not count.
  view.control_possible =
      std::any_of(c.screen_decoders.pictures.begin(), c.screen_decoders.pictures.end(),
                  [&](const auto& entry) { return entry.first != room.ich; });
  view.lobby_on = room.warteraum_an;
  view.cameras = s.camera_names;
  view.mics = s.mic_names;
  view.speakers = s.speaker_names;
  view.camera_choice = s.camera_choice;
  view.mic_choice = s.mic_choice;
  view.speaker_choice = s.speaker_choice;
  if (c.own_video.camera_source) view.camera_running = c.own_video.camera_source->name();
  // Without audio, or without a gate reading, the gate counts as open, so the view does not report
  // a blocked microphone.
  view.gate_passes = true;
  if (c.audio) {
    view.mic_running = c.audio->mic_name;
    view.speaker_running = c.audio->speaker_name;
    if (c.audio->gate_open) view.gate_passes = c.audio->gate_open->load();
    // The shared value is in ten-thousandths: 250 becomes 0.025.
    if (c.audio->noise_floor) view.noise_floor = static_cast<float>(c.audio->noise_floor->load()) / 10000.0f;
  }
  view.level = c.mic_level;
  // Comes after the screens are filled, since the focus is chosen from them.
  fill_focus(view, c, room.ich);
  return view;
}

RoomPictures room_pictures(const MeetViewState& s, std::uint64_t ich) {
  RoomPictures pictures;
  if (s.own_texture) pictures.own_camera = s.own_texture->picture;
  for (const auto& [peer, texture] : s.camera_textures) pictures.cameras[peer] = texture.picture;
  for (const auto& [peer, texture] : s.screen_textures) pictures.screens[peer] = texture.picture;
  if (s.own_screen_texture) pictures.screens[ich] = s.own_screen_texture->picture;
  return pictures;
}

// Tells the focused sharer which part of the screen is being looked at. A changed section goes out
// at once, an unchanged one again every three seconds.
void request_sharp_section(MeetController& c, const RoomView& view, const RoomUiState& ui, std::uint64_t ich,
                           MeetClock::time_point now) {
  const std::optional<std::uint64_t> focus = focused_screen(view, ich);
  // The own share is cropped to what the viewers ask for; one's own zoom is no such wish.
  if (!focus || *focus == ich) return;
  // The whole picture is the default and is sent as well, so zooming out again withdraws the
  // earlier section.
  RegionBox box{0, 0, 1, 1};
  if (ui.zoom > 1.001f && ui.sharp_requested) {
    box = {ui.zoom_region[0], ui.zoom_region[1], ui.zoom_region[2], ui.zoom_region[3]};
  }
  if (c.region_request && c.region_request->peer == *focus) {
    const RegionBox& last = c.region_request->box;
    // Compared with the last section sent, not with the previous frame, so slow panning adds up. A
    // shift from 0.20 to 0.23 waits for the renewal, one to 0.25 is sent immediately. A different
    // peer in focus never gets this far.
    const bool same = std::max(std::fabs(box.x - last.x), std::fabs(box.y - last.y)) <= 0.04f &&
                      std::fabs(box.w - last.w) <= 0.06f;
    if (same && now < c.next_region_request) return;
  }
  c.next_region_request = now + kSectionRenewal;
  c.region_request = PeerRegion{*focus, box};
  c.send_raw({{"t", "region-req"}, {"to", *focus}, {"x", box.x}, {"y", box.y}, {"w", box.w}, {"h", box.h}});
}

// Also usable without a session; then it only clears textures and flags.
void leave_joined_meeting(MeetViewState& s) {
  std::optional<MeetController> running = std::move(s.session);
  // Moving from an optional leaves it engaged, so it needs the reset. From here on `s` shows no
  // session, even while the controller is still leaving.
  s.session.reset();
  if (running) leave_meeting(*running);
  running.reset();
  s.camera_textures.clear();
  s.screen_textures.clear();
  s.own_texture.reset();
  s.own_screen_texture.reset();
  s.joined = false;
  s.camera_start_at.reset();
}

// `c` refers into `s.session`, so it must not be used after anything that may end the session.
// That is why the lobby branch returns right after a leave and the room actions come last.
void meeting_view(MeetViewState& s, const Meeting& meeting, const MeetWindowHooks& hooks,
                  const MeetViewDrawers& drawers, MeetClock::time_point now) {
  if (!s.session) return;
  MeetController& c = *s.session;
  c.step();
  if (s.camera_start_at && now >= *s.camera_start_at) {
    // Cleared before the start, so the delayed camera start is tried once and not on every later
    // frame.
    s.camera_start_at.reset();
    start_meeting_camera(c, true);
  }
  // The rest of the frame works on this one copy, so people, chat and host status all describe the
  // same moment.
  const Zustand room = snapshot_meet_state(c.link);
  // Sent again on each frame in which the snapshot still lists somebody waiting, so latecomers are
  // admitted too.
  if (s.auto_admit && !room.wartende.empty()) c.link.send(meet_command::Lobby{"admit-all", std::nullopt});
  const MediaStats stats = read_media_stats(c.media);
  sync_meeting_textures(c, s, hooks);
  const RoomView view = build_room_view(c, room, stats, s, meeting, hooks);
  const RoomPictures pictures = room_pictures(s, room.ich);
  if (room.im_warteraum) {
    if (drawers.lobby && drawers.lobby(view.title, c.status) == 1) leave_joined_meeting(s);
    return;
  }
  RoomActions actions;
  // Without a room drawer the default actions are passed on below.
  if (drawers.room) actions = drawers.room(view, s.room_ui, pictures);
  // Runs after the drawer, which is handed `room_ui`, so a zoom stored there during this frame is
  // requested without delay.
  request_sharp_section(c, view, s.room_ui, room.ich, now);
  run_room_actions(s, actions, meeting, hooks, now);
}

}  // namespace wl
