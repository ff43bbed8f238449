// --meetalles: the whole meeting session of the window, without a window: the meeting controller's step
// every 20 ms, with the camera, a monitor share and control permission switched on along the way.
#include <set>
#include <thread>

#include "main/meet_media_client.h"
#include "meet/meet_api.h"
#include "meetaudio/meet_audio_streams.h"
#include "meetrtc/controller_ops.h"

namespace wl {

namespace {

using namespace std::chrono_literals;
using ull = unsigned long long;
constexpr auto kStepPause = 20ms;
constexpr auto kTonePace = 20ms;
// Whole seconds since the loop began, spread out so that each switch shows up separately in the
// output. They are compared with >=, so a slow step delays a switch but doesn't skip it.
constexpr std::uint64_t kCameraAt = 3;
constexpr std::uint64_t kShareAt = 8;
constexpr std::uint64_t kControlAt = 12;

const char* yes_no(bool value) { return value ? "true" : "false"; }

// What the window adds around the controller's step without a window: admitting whoever waits, and the
// test tone in place of a missing sound device.
struct AllStep {
  MeetController& c;
  std::set<std::uint64_t> admitted;
  float phase = 0;
  RoleClock::time_point next_tone = RoleClock::now();

  void admit_waiting() {
    for (const auto& waiting : snapshot_meet_state(c.link).wartende) {
      // insert reports true only for a new number, so a peer who is still listed as waiting in
      // later steps isn't admitted again.
      if (admitted.insert(waiting.peer).second) c.admit(waiting.peer);
    }
  }

  void send_tone() {
    // With a sound device open the tone stays off.
    if (c.audio) return;
    while (RoleClock::now() >= next_tone) {
      // Moves on by one pace instead of jumping to the present. After a stall of 100 ms the loop
      // sends the five frames that are due, so the average rate holds.
      next_tone += kTonePace;
      send_test_message(c.media, test_message::Audio{test_tone_frame(phase)});
    }
  }

  void step() {
    c.step();
    admit_waiting();
    send_tone();
  }
};

}  // namespace

int run_meetalles(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetalles", "NativAlles", 35);
  MeetingSessionInputs inputs{meeting_server_base(), args.room, args.password, args.name,
                              args.extra.value_or(std::string(kSampleProgramNumber)), true, std::nullopt,
                              std::nullopt, find_meeting_key(arguments, "--meetalles")};
  auto controller = start_meeting_session(std::move(inputs));
  // A failed join ends the run here, before there is a meeting to leave.
  if (!controller) {
    say("ALLES FEHLER Beitritt: %s\n", controller.error_text().c_str());
    return kRoleFailed;
  }
  MeetController& c = *controller;
  say("ALLES E2E %s\n", yes_no(c.e2e));
  say("ALLES START %s\n", c.status.c_str());
  AllStep step{c};
  bool camera_started = false;
  bool share_started = false;
  bool control_started = false;
  const auto start = RoleClock::now();
  // With a duration of 0 the body never runs and the results follow at once.
  while (elapsed_seconds(start) < args.seconds) {
    step.step();
    const std::uint64_t elapsed = elapsed_seconds(start);
    if (!camera_started && elapsed >= kCameraAt) {
      // Set before the attempt, so the camera is tried once. A refusal doesn't end the run; it
      // shows up as "false" with the status text. The share below works the same way.
      camera_started = true;
      start_meeting_camera(c, true);
      say("ALLES KAMERA %s (%s)\n", yes_no(c.own_video.camera_on), c.own_video.video_status.c_str());
    }
    if (!share_started && elapsed >= kShareAt) {
      share_started = true;
      set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
      say("ALLES SCHIRM %s (%s)\n", yes_no(c.sharing), c.share_status.c_str());
    }
    if (!control_started && elapsed >= kControlAt) {
      control_started = true;
      set_control_allowed(c, true);
      say("ALLES STEUERUNG %s\n", yes_no(c.control_allowed));
    }
    // The pause comes on top of the step's own time, so a round takes longer than 20 ms. That is
    // why the tone follows its own clock instead of counting rounds.
    std::this_thread::sleep_for(kStepPause);
  }
  // The results are read while the meeting is still joined; leave_meeting comes only after the
  // last of them is printed.
  const Zustand state = snapshot_meet_state(c.link);
  const MediaStats media = read_media_stats(c.media);
  say("ALLES ERGEBNIS leute=%zu ton_gesendet=%llu ton_empfangen=%llu kamera_gesendet=%llu schirm_gesendet=%llu "
      "bild_empfangen=%llu codec=%s\n",
      state.leute.size(), static_cast<ull>(media.audio_sent), static_cast<ull>(media.audio_received),
      static_cast<ull>(media.camera_sent), static_cast<ull>(media.screen_sent), static_cast<ull>(media.video_received),
      c.video_info.c_str());
  say("ALLES ZUSTAND kamera=%s schirm=%s steuerung=%s meldung=%s kamera_meldung=%s schirm_meldung=%s\n",
      yes_no(c.own_video.camera_on), yes_no(c.sharing), yes_no(c.control_allowed), c.status.c_str(),
      c.own_video.video_status.c_str(), c.share_status.c_str());
  // What the window would show as decoded pictures; with end-to-end keys only openable frames get here.
  say("ALLES BILDER kamera=%llu schirm=%llu\n", static_cast<ull>(c.camera_decoders.total_pictures),
      static_cast<ull>(c.screen_decoders.total_pictures));
  // Leaving comes before the return, where the controller itself is destroyed.
  leave_meeting(c);
  std::this_thread::sleep_for(600ms);
  say("ALLES FERTIG\n");
  return 0;
}

}  // namespace wl
