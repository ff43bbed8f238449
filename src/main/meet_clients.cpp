/*
 * Runs headless meeting clients that join a room, react to events for a set number of seconds,
 * print what happened and leave. Two of them poll the signalling handle themselves; the receiving
 * one leaves its loop to run_media_client and supplies hooks that count and decode incoming
 * pictures. They read room, password, name and duration through one positional reader, and
 * run_meeting_mode picks the function for the program's mode. A connection that cannot be opened
 * ends a role with kRoleFailed; once its loop has started it returns 0, whatever happened in the
 * room.
 */
#include <algorithm>
#include <thread>

#include "base/text.h"
#include "main/meet_media_client.h"
#include "meet/meet_api.h"
#include "meet/meeting_key.h"

namespace wl {

namespace {

using namespace std::chrono_literals;
// Also the delay with which a role may notice an event or the end of its time.
constexpr auto kPollPause = 200ms;

// "peer{}={}x{} hell={:.2}" per participant, joined by blanks.
std::string decoder_summary(const PeerDecoders& set) {
  // The ids are copied and sorted first, so the text has the same order however the map is
  // iterated.
  std::vector<std::uint64_t> peers;
  for (const auto& [peer, picture] : set.pictures) peers.push_back(peer);
  std::sort(peers.begin(), peers.end());
  std::string text;
  for (auto peer : peers) {
    const auto& picture = set.pictures.at(peer);
    // Long enough for the widest values: a 20-digit peer, two 10-digit sizes and a float of up to
    // 43 characters come to 95 with the fixed text, plus the closing null.
    char entry[128];
    std::snprintf(entry, sizeof entry, "peer%llu=%ux%u hell=%.2f", static_cast<unsigned long long>(peer),
                  picture.width, picture.height, static_cast<double>(tile_helper(set, peer)));
    if (!text.empty()) text += ' ';
    text += entry;
  }
  return text;
}

}  // namespace

// Accepts decimal digits with one optional leading plus; signs, blanks and units give no value,
// and so does "+" alone, because the text is empty once the plus is gone. Roles also use it for
// window handles and sizes, not just for seconds.
std::optional<std::uint64_t> parse_duration(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Nineteen digits are the most that cannot overflow: 9,999,999,999,999,999,999 is below the
  // 64-bit limit of 18,446,744,073,709,551,615. Leading zeros count towards the nineteen.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

MeetRoleArgs read_meet_role_args(const Arguments& args, std::string_view option, std::string_view default_name,
                                 std::uint64_t default_seconds) {
  MeetRoleArgs out;
  out.room = args.text_value(option, 1);
  out.password = args.text_value(option, 2);
  out.name = args.value(option, 3).value_or(std::string(default_name));
  const auto seconds = args.value(option, 4);
  // Unreadable text falls back to the default like a missing argument, but "0" is a valid duration
  // and makes the role's loop end at once.
  out.seconds = seconds ? parse_duration(*seconds).value_or(default_seconds) : default_seconds;
  out.extra = args.value(option, 5);
  return out;
}

// The key has no fixed position: the first argument after the option that has the right length and
// parses is taken, whichever position it stands in. The text is returned as typed, not in decoded
// form.
std::optional<std::string> find_meeting_key(const Arguments& args, std::string_view option) {
  const auto at = args.position(option);
  if (!at) return std::nullopt;
  for (std::size_t i = *at + 1; i < args.list().size(); ++i) {
    const auto& text = args.list()[i];
    if (text.size() == kMeetingKeyTextSize && parse_meeting_key(text)) return text;
  }
  return std::nullopt;
}

// Picks the second at which run_meetsteuer withdraws its grant: eight seconds before the end, but
// not before second 9. 25 gives 17 and 18 gives 10, while 17, 12 and 5 give 9. A run of 9 seconds
// or less does not reach that second inside its loop.
std::uint64_t revocation_second(std::uint64_t seconds) {
  // Subtracting from fewer than 8 would wrap round to a huge unsigned value.
  const std::uint64_t at = seconds < 8 ? 0 : seconds - 8;
  return at < 10 ? 9 : at;
}

int run_meettest(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meettest", "Nativ", 12);
  auto handle = spawn_signalling_thread(meeting_server_base(), args.room, args.password, args.name, "", false);
  if (!handle) {
    say("MEETTEST FEHLER %s\n", handle.error_text().c_str());
    return kRoleFailed;
  }
  const auto start = RoleClock::now();
  bool greeted = false;
  while (elapsed_seconds(start) < args.seconds) {
    for (const auto& event : drain_meet_events(*handle)) {
      say("EREIGNIS %s\n", debug_text(event).c_str());
      // Whoever waits at the door is let in at once. The welcome is sent later, when the Dazu
      // event reports the person as joined.
      if (const auto* waiting = std::get_if<meet_event::WarteDazu>(&event)) admit(*handle, waiting->peer);
      if (std::holds_alternative<meet_event::Dazu>(event)) send_chat(*handle, "Willkommen im nativen Meeting");
    }
    // The greeting waits for a nonzero ich in the state, and greeted limits it to a single time
    // although this test runs on each poll.
    if (!greeted && snapshot_meet_state(*handle).ich != 0) {
      send_chat(*handle, "Hallo aus dem nativen Client");
      raise_hand(*handle);
      greeted = true;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  // The state is printed before leave, so it shows the room as it was at the end of the run.
  say("ZUSTAND %s\n", debug_text(snapshot_meet_state(*handle)).c_str());
  leave(*handle);
  // Keeps the handle alive for a moment after leave, since it is destroyed when the function
  // returns.
  std::this_thread::sleep_for(600ms);
  say("MEETTEST FERTIG\n");
  return 0;
}

int run_meetsteuer(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetsteuer", "NativSteuer", 25);
  const std::string number = args.extra.value_or(std::string(kSampleProgramNumber));
  auto handle = spawn_signalling_thread(meeting_server_base(), args.room, args.password, args.name, "", false);
  if (!handle) {
    say("STEUERTEST FEHLER Signalisierung: %s\n", handle.error_text().c_str());
    return kRoleFailed;
  }
  // With the default 25 seconds the grant is given from second 3 and withdrawn from second 17.
  const std::uint64_t revoke_at = revocation_second(args.seconds);
  const auto start = RoleClock::now();
  std::uint64_t offers = 0;
  bool granted = false;
  bool revoked = false;
  while (elapsed_seconds(start) < args.seconds) {
    for (const auto& event : drain_meet_events(*handle)) {
      if (const auto* joined = std::get_if<meet_event::Dazu>(&event)) {
        say("STEUERTEST DAZU %s\n", joined->value.name.c_str());
      } else if (const auto* offer = std::get_if<meet_event::Fernsteuerung>(&event)) {
        ++offers;
        say("STEUERTEST ANGEBOT peer=%llu tnid=%s\n", static_cast<unsigned long long>(offer->peer),
            offer->tnid.empty() ? "-" : offer->tnid.c_str());
      } else if (const auto* waiting = std::get_if<meet_event::WarteDazu>(&event)) {
        admit(*handle, waiting->peer);
      }
    }
    const std::uint64_t elapsed = elapsed_seconds(start);
    if (!granted && elapsed >= 3 && snapshot_meet_state(*handle).ich != 0) {
      send_meet_command(*handle, true, number);
      say("STEUERTEST FREIGEGEBEN %s\n", number.c_str());
      granted = true;
    }
    // Withdrawal needs an earlier grant. If ich stays 0 for long, a late grant can be followed by
    // the withdrawal in the same pass.
    if (granted && !revoked && elapsed >= revoke_at) {
      send_meet_command(*handle, false, "");
      say("STEUERTEST ZURUECKGENOMMEN\n");
      revoked = true;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  // Taken before the withdrawal below and before leave, so the summary shows who could be
  // controlled during the run.
  const Zustand state = snapshot_meet_state(*handle);
  for (const auto& person : state.leute) {
    if (!person.tnid.empty()) say("STEUERTEST STEUERBAR %s %s\n", person.name.c_str(), person.tnid.c_str());
  }
  say("STEUERTEST ZUSTAND ich=%llu leute=%zu angebote=%llu\n", static_cast<unsigned long long>(state.ich),
      state.leute.size(), static_cast<unsigned long long>(offers));
  // Reached when the run was too short for the withdrawal, and also when nothing was ever granted.
  // Without it a short run would leave the room with its grant still standing.
  if (!revoked) {
    send_meet_command(*handle, false, "");
    std::this_thread::sleep_for(800ms);
  }
  leave(*handle);
  std::this_thread::sleep_for(500ms);
  say("STEUERTEST FERTIG\n");
  return 0;
}

int run_meetempfang(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetempfang", "NativAuge", 30);
  auto signalling = open_role_signalling(args, "EMPFANGSTEST");
  if (!signalling) return kRoleFailed;
  auto rtc = open_role_media("EMPFANGSTEST", "RTC");
  if (!rtc) return kRoleFailed;
  MediaClient client{std::move(*signalling), std::move(*rtc)};
  // Camera and screen get separate decoder sets, because one peer may send both at once and an
  // H.264 decoder needs the frames of a single stream in order.
  PeerDecoders camera = new_peer_decoders();
  PeerDecoders screen = new_peer_decoders();
  std::uint64_t camera_frames = 0;
  std::uint64_t screen_frames = 0;

  MediaRoleHooks hooks;
  hooks.published = {{client.rtc.audio_mid, false}, {client.rtc.camera_mid, false}};
  hooks.spur_screen_from_event = true;
  hooks.on_spur = [](const meet_event::Spur& track) {
    say("SPUR mid=%s peer=%llu art=%s bildschirm=%s\n", track.mid.c_str(),
        static_cast<unsigned long long>(track.peer), track.art.c_str(), track.bildschirm ? "true" : "false");
  };
  hooks.on_answer_applied = [](const std::string&) { say("EREIGNIS Antwort eingespielt\n"); };
  hooks.on_other_event = [](const MeetEvent& event) {
    if (const auto* gone = std::get_if<meet_event::Getrennt>(&event)) say("EREIGNIS Getrennt: %s\n", gone->value.c_str());
  };
  hooks.on_media_event = [&](MediaEvent& event) {
    auto* picture = std::get_if<media_event::Bild>(&event);
    if (!picture) return;
    // Counted before decoding, so frames that fail to decode are included.
    ++(picture->bildschirm ? screen_frames : camera_frames);
    decode_peer_frame(picture->bildschirm ? screen : camera, picture->peer, picture->data);
  };
  run_media_client(client, hooks, RoleClock::now(), args.seconds);

  // One error is printed: the screen's if there is one, otherwise the camera's, which may be
  // empty.
  const std::string& error = !screen.last_error.empty() ? screen.last_error : camera.last_error;
  say("ZAHLEN kamera_rahmen=%llu kamera_bilder=%llu [%s] schirm_rahmen=%llu schirm_bilder=%llu [%s] fehler=%s\n",
      static_cast<unsigned long long>(camera_frames), static_cast<unsigned long long>(camera.total_pictures),
      decoder_summary(camera).c_str(), static_cast<unsigned long long>(screen_frames),
      static_cast<unsigned long long>(screen.total_pictures), decoder_summary(screen).c_str(), error.c_str());
  client.rtc.stop_flag->store(true);
  leave(client.signalling);
  std::this_thread::sleep_for(300ms);
  say("EMPFANGSTEST FERTIG\n");
  return 0;
}

// No value means that the mode is not handled here, which the caller can tell apart from a role's
// own return code, 0 included.
std::optional<int> run_meeting_mode(Mode mode, const Arguments& args) {
  switch (mode) {
    case Mode::MeetTest: return run_meettest(args);
    case Mode::MeetControl: return run_meetsteuer(args);
    case Mode::MeetReceive: return run_meetempfang(args);
    case Mode::MeetAll: return run_meetalles(args);
    case Mode::MeetShare: return run_meetschirm(args);
    case Mode::MeetCamera: return run_meetkamera(args);
    case Mode::MeetPicture: return run_meetbild(args);
    case Mode::MeetMic: return run_meetmik(args);
    case Mode::MeetTone: return run_meetton(args);
    case Mode::E2eVectors: return run_e2evektor();
    case Mode::ShareShot: return run_schirmshot(args);
    case Mode::CamTest: return run_camtest(args);
    case Mode::CameraList: return run_kameraliste();
    default: return std::nullopt;
  }
}

}  // namespace wl
