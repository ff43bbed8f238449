#pragma once
// What the friends page shows of each record and of each result event, as plain values; the drawing
// code only lays them out. Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "freunde/friends_state.h"
#include "freunde/records.h"

namespace wl {

inline constexpr std::size_t kRequestMessageShown = 90;

struct FriendRow {
  std::string title;
  std::string details;                   // parts joined by " · "
  std::vector<std::string> device_lines;  // the details line's hover text, one line per device
  bool online = false;
  bool can_connect = false;  // online and with an ID
};
FriendRow friend_row(const Freund& f, std::int64_t now_ms);

// More than 90 code points: the first 89 and "…"; cuts never split a UTF-8 sequence.
std::string shown_request_message(std::string_view message);
std::string incoming_request_title(const Anfrage& a);
std::string outgoing_request_text(const Anfrage& a);

// The notice an event sets; none for kind 0 (and for kinds the page does not know).
std::optional<std::string> friend_event_notice(const FriendEvent& event);
// Applies the events in order: the last one that sets a notice wins.
void apply_friend_events(const std::vector<FriendEvent>& events, std::string& notice);

// The friends page's connect and meeting requests of one frame, filled by the friend cards.
struct FriendMeetingRequest {
  std::string id;
  std::string name;
};
struct FriendRowRequests {
  std::optional<std::string> connect;
  std::optional<FriendMeetingRequest> meeting;
};

}  // namespace wl
