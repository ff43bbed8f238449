/*
 * Drives one headless client between the signalling server and its local media session, turning
 * events from one side into calls on the other. A round handles the signalling events first, then
 * sends an SDP answer if the session has one ready, then passes on media events and at last lets
 * the role send. The first welcome triggers the offer, and the server's answer is handed over
 * before the own tracks are published. Hooks run on the calling thread inside the round, so a slow
 * one holds up everything after it.
 */
#include "main/meet_media_client.h"

#include <cstdarg>
#include <cstdio>
#include <thread>

#include "meet/meet_api.h"

namespace wl {

namespace {
constexpr auto kRoundPause = std::chrono::milliseconds(5);
}

void say(const char* format, ...) {
  va_list list;
  va_start(list, format);
  std::vfprintf(stdout, format, list);
  va_end(list);
  // Flushed per call, because stdout is usually buffered when it goes to a pipe or file and a
  // reader would see the lines late.
  std::fflush(stdout);
}

std::uint64_t elapsed_seconds(RoleClock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(RoleClock::now() - start).count());
}

std::optional<SignallingHandle> open_role_signalling(const MeetRoleArgs& args, const char* word) {
  auto handle = spawn_signalling_thread(meeting_server_base(), args.room, args.password, args.name, "", false);
  if (!handle) {
    say("%s FEHLER Signalisierung: %s\n", word, handle.error_text().c_str());
    return std::nullopt;
  }
  return std::move(*handle);
}

std::optional<RtcSession> open_role_media(const char* word, const char* stage) {
  auto rtc = start_rtc_session(std::nullopt);
  if (!rtc) {
    say("%s FEHLER %s: %s\n", word, stage, rtc.error_text().c_str());
    return std::nullopt;
  }
  return std::move(*rtc);
}

nlohmann::json publish_message(const std::string& mid, bool screen) {
  return {{"t", "publish"}, {"mid", mid}, {"screen", screen}};
}

namespace {

// Handled events return early, so on_other_event gets just the rest, including an Sdp event whose
// art is neither offer nor answer.
void handle_meet_event(MediaClient& client, const MediaRoleHooks& hooks, const MeetEvent& event) {
  if (std::holds_alternative<meet_event::Willkommen>(event)) {
    // A repeated welcome is dropped here without reaching a hook, so the offer goes out once per
    // client.
    if (client.offer_sent) return;
    client.offer_sent = true;
    send_raw(client.signalling, {{"t", "offer"}, {"sdp", client.rtc.offer}});
    if (hooks.on_first_welcome) hooks.on_first_welcome();
    return;
  }
  if (const auto* waiting = std::get_if<meet_event::WarteDazu>(&event)) {
    admit(client.signalling, waiting->peer);
    return;
  }
  if (const auto* track = std::get_if<meet_event::Spur>(&event)) {
    update_shared_peer_map(client.rtc.track_map, track->mid, track->peer,
                           hooks.spur_screen_from_event && track->bildschirm);
    if (hooks.on_spur) hooks.on_spur(*track);
    return;
  }
  if (const auto* sdp = std::get_if<meet_event::Sdp>(&event)) {
    if (sdp->art == "offer") {
      hand_remote_offer(client.rtc, sdp->sdp);
      if (hooks.on_remote_offer) hooks.on_remote_offer();
      return;
    }
    if (sdp->art == "answer") {
      hand_remote_answer(client.rtc, sdp->sdp);
      // Publishing follows the handover of the answer and comes before on_answer_applied, so that
      // hook may rely on the publish messages having been passed on. A further answer publishes
      // the tracks again.
      for (const auto& [mid, screen] : hooks.published) send_raw(client.signalling, publish_message(mid, screen));
      if (hooks.on_answer_applied) hooks.on_answer_applied(sdp->sdp);
      return;
    }
  }
  if (hooks.on_other_event) hooks.on_other_event(event);
}

}  // namespace

void media_client_round(MediaClient& client, const MediaRoleHooks& hooks) {
  for (const auto& event : drain_meet_events(client.signalling)) handle_meet_event(client, hooks, event);
  // hand_remote_offer returns no answer to its caller. The answer is polled here and may turn up
  // in a later round than the offer.
  if (auto answer = take_sdp_answer(client.rtc)) {
    send_raw(client.signalling, {{"t", "answer"}, {"sdp", *answer}});
    if (hooks.on_own_answer_sent) hooks.on_own_answer_sent();
  }
  for (auto& event : drain_media_events(client.rtc)) {
    if (hooks.on_media_event) hooks.on_media_event(event);
  }
  if (hooks.send_work) hooks.send_work();
}

void run_media_client(MediaClient& client, const MediaRoleHooks& hooks, RoleClock::time_point start,
                      std::uint64_t seconds) {
  while (elapsed_seconds(start) < seconds) {
    media_client_round(client, hooks);
    std::this_thread::sleep_for(kRoundPause);
  }
}

}  // namespace wl
