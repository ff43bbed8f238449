#pragma once
// What the program asks of the meeting server's HTTP interface: its base address, creating a
// meeting, checking saved meetings, listing who is in one, and the invitation text with its link.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "base/text.h"
#include "base/result.h"
#include "meet/meet_http.h"
#include "meet/meeting.h"

namespace wl {

struct MeetAttendee {
  std::string name;
  bool host = false;
  bool audio_muted = false;
  bool video_muted = false;
  bool hand = false;
  bool tn = false;
  bool operator==(const MeetAttendee&) const = default;
};

// TN_MEET exactly as given when set (also empty or with a trailing "/"); else the built-in
// https:// base. Plain http:// or ws:// bases only ever come from an explicit TN_MEET.
std::string meeting_server_base();

// POST {base}/api/meeting; with e2e a fresh secret's key text goes into `e2e` (never to the server).
Result<Meeting> create_meeting(const std::string& titel, bool e2e, const MeetHttpLimits& limits = {});
// The exact body create_meeting sends.
std::string create_meeting_body(const std::string& titel);

Result<nlohmann::json> http_get_json(const std::string& url, const MeetHttpLimits& limits = {});


std::string meeting_invitation_text(const Meeting& meeting);

MeetAttendee read_attendee(const nlohmann::json& value);

// Worker jobs of the meetings tab and the meeting window; each runs once on a plain thread.
struct MyMeetingsJob {
  std::shared_ptr<Guarded<std::vector<Meeting>>> result;
  std::shared_ptr<Guarded<std::string>> error;
  std::shared_ptr<std::atomic<bool>> busy;
  MeetHttpLimits limits{};
};
// Checks every own meeting with the server: unknown ones (404, an answer without ID, an empty ID)
// are removed from the file; confirmed ones form the result, in file order. Clears busy last.
void refresh_my_meetings(MyMeetingsJob job);

struct AttendeesJob {
  std::string id;
  std::string passwort;
  std::shared_ptr<Guarded<std::vector<MeetAttendee>>> result;
  std::shared_ptr<std::atomic<bool>> busy;
  MeetHttpLimits limits{};
};
// Replaces the attendee list with an array answer; anything else keeps it. Clears busy last.
void poll_participants(AttendeesJob job);

}  // namespace wl
