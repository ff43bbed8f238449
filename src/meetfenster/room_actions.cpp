/*
 * Carries out what the drawn room asked for in one frame. run_room_actions feeds each action to
 * run_action, which changes the controller, sends commands over its link or updates the view
 * state. A share error, a hand-over and leaving are only collected in FrameRequests and handled
 * after the loop, because leaving forgets the session that the loop still refers to. The window is
 * then matched to the sharing state, before a hand-over and before leaving, which comes last.
 */
#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "meet/meet_api.h"
#include "meetfenster/meeting_view.h"
#include "meetrtc/controller_ops.h"

namespace wl {

namespace {

// Each slot holds one request, so when two actions of a frame fill the same slot, the later one
// wins.
struct FrameRequests {
  std::optional<std::string> notice;
  std::optional<act::TakeControl> take_control;
  bool leave = false;
};

void apply_chosen_audio(MeetController& c, const MeetViewState& s) {
  apply_audio_devices(c, chosen_device(s.mic_names, s.mic_choice), chosen_device(s.speaker_names, s.speaker_choice));
}

// The request is taken off the list whatever the answer, and each path sends the peer exactly one
// reply.
void answer_control(MeetController& c, std::uint64_t peer, bool grant) {
  std::erase_if(c.control_requests, [peer](const ControlRequest& r) { return r.peer == peer; });
  if (!grant) {
    send_control_answer(c.link, peer, false, "");
    return;
  }
  // A grant has to carry the own number. Without a digit in it the peer gets a refusal instead of
  // being left waiting, and the reason goes into the status.
  if (!has_ascii_digit(c.own_number)) {
    c.status = "Keine Tarnovelle-Nummer - Steuerung nicht freigebbar";
    send_control_answer(c.link, peer, false, "");
    return;
  }
  send_control_answer(c.link, peer, true, c.own_number);
  // Keeps a peer in the list once even if it is allowed a second time.
  if (std::find(c.controllers.begin(), c.controllers.end(), peer) == c.controllers.end()) c.controllers.push_back(peer);
  give_notice(c, participant_name(c.link, peer) +
                     " darf jetzt steuern - die Sitzung selbst musst du hier im Programm trotzdem zulassen");
}

// The untrimmed text becomes the draft first, so a blank line sends nothing and stays in the
// draft. Only a sent line clears it.
void send_chat_line(MeetController& c, const std::string& text) {
  c.chat_draft = text;
  const std::string trimmed{trim(text)};
  if (trimmed.empty()) return;
  c.send_chat(trimmed);
  c.messages.push_back({snapshot_meet_state(c.link).ich, trimmed});
  c.chat_draft.clear();
}

// Both 0 and a choice beyond the list give no name, so going from one to the other counts as no
// change and leaves a running camera alone.
void set_camera_device(MeetController& c, MeetViewState& s, std::uint64_t choice) {
  s.camera_choice = choice;
  std::optional<std::string> device = chosen_device(s.camera_names, choice);
  if (device == c.own_video.camera_device) return;
  c.own_video.camera_device = std::move(device);
  if (!c.own_video.camera_on || c.own_video.avatar_on) return;
  // The new name is stored before this, and a camera that is already on is switched off and on
  // again to change over. With the camera off or the avatar on, storing the name is all that
  // happens.
  start_meeting_camera(c, false);
  start_meeting_camera(c, true);
}

// The settings stay in the controller even without audio; running audio gets them too. Strictness
// is capped, so 140 is stored and passed on as 100.
void set_noise_gate(MeetController& c, bool on, std::uint8_t strictness) {
  c.noise_gate = on;
  c.gate_strictness = std::min<std::uint8_t>(strictness, 100);
  if (!c.audio) return;
  if (c.audio->gate_on) c.audio->gate_on->store(on);
  if (c.audio->gate_strictness) c.audio->gate_strictness->store(c.gate_strictness);
}

// Without a peer the whole list is emptied, which is what the toolbar's shield button asks for.
// The same optional goes to the link.
void revoke_control(MeetController& c, std::optional<std::uint64_t> peer) {
  if (peer) {
    std::erase(c.controllers, *peer);
  } else {
    c.controllers.clear();
  }
  send_control_revoke(c.link, peer);
  give_notice(c, "Steuerungsfreigabe zurueckgenommen");
}

void share(MeetController& c, FrameRequests& frame, bool on, ShareTarget target) {
  if (auto error = start_screen_share_checked(c, on, target)) frame.notice = std::move(*error);
}

void run_action(MeetController& c, MeetViewState& s, const RoomAction& action, const Meeting& meeting,
                const MeetWindowHooks& hooks, FrameRequests& frame, MeetClock::time_point now) {
  using namespace act;
  // The chain has no final else, so an action type without a branch here compiles and does
  // nothing.
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, SetMicMuted>) set_mic_muted(c, a.on);
        else if constexpr (std::is_same_v<A, SetCamera>) start_meeting_camera(c, a.on);
        else if constexpr (std::is_same_v<A, SetSharing>) share(c, frame, a.on, {ShareKind::Monitor, 0});
        else if constexpr (std::is_same_v<A, SetHand>) {
          c.hand_up = a.up;
          c.link.send(meet_command::Hand{a.up});
        } else if constexpr (std::is_same_v<A, AllowControl>) set_control_allowed(c, a.on);
        else if constexpr (std::is_same_v<A, Leave>) frame.leave = true;
        else if constexpr (std::is_same_v<A, EndForAll>) {
          // The command goes out during the loop, while the session still exists; the leave flag
          // takes effect only afterwards.
          c.link.send(meet_command::HostAction{"end", std::nullopt});
          frame.leave = true;
        } else if constexpr (std::is_same_v<A, MuteAll>) c.link.send(meet_command::HostAction{"mute-all", std::nullopt});
        else if constexpr (std::is_same_v<A, SendChat>) send_chat_line(c, a.text);
        else if constexpr (std::is_same_v<A, act::Typing>) c.link.send(meet_command::Typing{a.on});
        else if constexpr (std::is_same_v<A, Admit>) c.link.send(meet_command::Lobby{"admit", a.peer});
        else if constexpr (std::is_same_v<A, Deny>) c.link.send(meet_command::Lobby{"deny", a.peer});
        else if constexpr (std::is_same_v<A, AdmitAll>) c.link.send(meet_command::Lobby{"admit-all", std::nullopt});
        else if constexpr (std::is_same_v<A, SetLobby>) c.link.send(meet_command::Lobby{a.on ? "on" : "off", std::nullopt});
        else if constexpr (std::is_same_v<A, MutePeer>) c.link.send(meet_command::HostAction{"mute", a.peer});
        else if constexpr (std::is_same_v<A, Kick>) c.link.send(meet_command::HostAction{"kick", a.peer});
        else if constexpr (std::is_same_v<A, TakeControl>) frame.take_control = a;
        else if constexpr (std::is_same_v<A, CopyInvitation>) {
          if (hooks.set_clipboard) hooks.set_clipboard(meeting_invitation_text(meeting));
          // Written straight to the view state, so a share error from the same frame replaces it
          // after the loop.
          s.notice = hooks.copied_text ? hooks.copied_text() : "Link kopiert";
          s.notice_time = now;
        } else if constexpr (std::is_same_v<A, SetCameraDevice>) set_camera_device(c, s, a.choice);
        else if constexpr (std::is_same_v<A, SetMicDevice>) {
          // Stored first, because apply_chosen_audio reads both choices from the view state.
          s.mic_choice = a.choice;
          apply_chosen_audio(c, s);
        } else if constexpr (std::is_same_v<A, SetSpeakerDevice>) {
          s.speaker_choice = a.choice;
          apply_chosen_audio(c, s);
        } else if constexpr (std::is_same_v<A, RescanDevices>) {
          s.devices_loaded = false;
          if (hooks.rescan_devices) hooks.rescan_devices();
        } else if constexpr (std::is_same_v<A, act::ShareMonitor>) share(c, frame, true, {ShareKind::Monitor, a.index});
        else if constexpr (std::is_same_v<A, act::ShareWindow>) share(c, frame, true, {ShareKind::Window, a.handle});
        else if constexpr (std::is_same_v<A, SetShareBorder>) {
          c.share_border = a.on;
          if (!a.on) release_share_frame(c);
        } else if constexpr (std::is_same_v<A, SetNoiseGate>) set_noise_gate(c, a.on, a.strictness);
        else if constexpr (std::is_same_v<A, SetAvatar>) start_avatar_source(c, a.on);
        else if constexpr (std::is_same_v<A, SetAvatarLook>) c.avatar_look = a.look;
        else if constexpr (std::is_same_v<A, RequestControl>) {
          c.control_pending = true;
          c.send_raw({{"t", "control-request"}});
          give_notice(c, "Du hast um die Steuerung gebeten");
        } else if constexpr (std::is_same_v<A, AnswerControl>) answer_control(c, a.peer, a.grant);
        else if constexpr (std::is_same_v<A, RevokeControl>) revoke_control(c, a.peer);
      },
      action);
}

// Acts only when sharing differs from sharing_applied, so calling it every frame does not minimise
// the window again. The two for_share flags record what the start of sharing changed, and the end
// undoes just that: a mini window that was already open stays open.
void apply_share_window(MeetViewState& s, const MeetWindowHooks& hooks) {
  const bool sharing = s.session && s.session->sharing;
  if (sharing == s.sharing_applied) return;
  s.sharing_applied = sharing;
  RoomUiState& ui = s.room_ui;
  if (sharing) {
    if (!ui.mini_window) {
      ui.mini_window = true;
      s.mini_for_share = true;
    }
    if (!s.keep_window) {
      if (hooks.minimise) hooks.minimise();
      s.minimized_for_share = true;
    }
    return;
  }
  if (s.mini_for_share) {
    ui.mini_window = false;
    s.mini_for_share = false;
  }
  if (s.minimized_for_share) {
    s.minimized_for_share = false;
    // keep_window is read again here, so setting it during the share also prevents the restore.
    if (!s.keep_window && hooks.restore_and_focus) hooks.restore_and_focus();
  }
}

void hand_over(MeetViewState& s, const act::TakeControl& request, const MeetWindowHooks& hooks,
               MeetClock::time_point now) {
  const std::optional<std::string> id = steerable_id(request.number);
  s.notice_time = now;
  if (!id) {
    s.notice = "Keine gültige ID zum Steuern: " + request.number;
    return;
  }
  s.notice = "Steuere " + request.name;
  if (hooks.hand_over) hooks.hand_over(*id);
}

// Closes the mini window whoever opened it, unlike the end of a share. Clearing sharing_applied
// keeps the next meeting from starting with a leftover sharing state.
void leave_from_room(MeetViewState& s, const MeetWindowHooks& hooks) {
  leave_joined_meeting(s);
  s.room_ui.mini_window = false;
  s.mini_for_share = false;
  if (s.minimized_for_share) {
    s.minimized_for_share = false;
    if (!s.keep_window && hooks.restore_and_focus) hooks.restore_and_focus();
  }
  s.sharing_applied = false;
}

}  // namespace

std::optional<std::string> chosen_device(const std::vector<std::string>& names, std::uint64_t choice) {
  // Ruling out 0 also protects the index below, since 0 - 1 would wrap around in the unsigned
  // type. With two names, choice 2 reads names[1].
  if (choice == 0 || choice > names.size()) return std::nullopt;
  return names[choice - 1];
}

std::optional<std::string> steerable_id(const std::string& number) {
  std::string digits;
  for (char ch : number) {
    if (ch == ' ' || ch == '\t') continue;
    // The cast is needed because isdigit is undefined for negative char values, which bytes of
    // non-ASCII text can be. "123 456 789" passes with nine digits, "123-456-789" ends here.
    if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    digits.push_back(ch);
  }
  if (digits.size() < 9 || digits.size() > 10) return std::nullopt;
  return digits;
}

void run_room_actions(MeetViewState& s, const RoomActions& actions, const Meeting& meeting,
                      const MeetWindowHooks& hooks, MeetClock::time_point now) {
  FrameRequests frame;
  // Without a session the actions are dropped, but the steps below still run, so a window changed
  // for sharing is put back.
  if (s.session) {
    for (const RoomAction& action : actions) run_action(*s.session, s, action, meeting, hooks, frame, now);
  }
  if (frame.notice) {
    s.notice = std::move(frame.notice);
    s.notice_time = now;
  }
  apply_share_window(s, hooks);
  if (frame.take_control) hand_over(s, *frame.take_control, hooks, now);
  if (frame.leave) leave_from_room(s, hooks);
}

}  // namespace wl
