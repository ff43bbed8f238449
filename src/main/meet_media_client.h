#pragma once
// What the headless meeting roles share: their signalling client, their media client and the loop that
// carries the offer, the answers and the publish messages between the two.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/meet_roles.h"
#include "meetrtc/meeting_session.h"

namespace wl {

using RoleClock = std::chrono::steady_clock;

// Whole seconds since `start`.
std::uint64_t elapsed_seconds(RoleClock::time_point start);

// The signalling client every role but --meetalles opens: no program number, no end-to-end keys.
// Failure prints "<word> FEHLER Signalisierung: {}".
std::optional<SignallingHandle> open_role_signalling(const MeetRoleArgs& args, const char* word);
// Failure prints "<word> FEHLER <stage>: {}".
std::optional<RtcSession> open_role_media(const char* word, const char* stage);

// The role-specific parts of one round of the media client loop.
struct MediaRoleHooks {
  // Own tracks announced once the server's answer is in: (mid, screen).
  std::vector<std::pair<std::string, bool>> published;
  // The Spur flag goes into the peer map as the event says (else false).
  bool spur_screen_from_event = false;
  std::function<void(const meet_event::Spur&)> on_spur;
  std::function<void(const std::string& answer)> on_answer_applied;
  std::function<void()> on_first_welcome;
  std::function<void()> on_remote_offer;
  std::function<void()> on_own_answer_sent;
  std::function<void(const MeetEvent&)> on_other_event;
  std::function<void(MediaEvent&)> on_media_event;
  std::function<void()> send_work;
};

struct MediaClient {
  SignallingHandle signalling;
  RtcSession rtc;
  bool offer_sent = false;
};

void media_client_round(MediaClient& client, const MediaRoleHooks& hooks);
// Rounds 5 ms apart until the duration has passed since `start`.
void run_media_client(MediaClient& client, const MediaRoleHooks& hooks, RoleClock::time_point start,
                      std::uint64_t seconds);

nlohmann::json publish_message(const std::string& mid, bool screen);

}  // namespace wl
