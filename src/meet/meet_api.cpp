/*
 * Talks to the meeting server over HTTP: it creates meetings, builds the invitation text, checks
 * the stored meetings and polls attendees. parse_answer turns failed requests and unreadable
 * bodies into a failed Result. The two job functions write into the slots of their job and clear
 * its busy flag last, so the results are in place before the job counts as finished.
 */
#include "meet/meet_api.h"

#include "base/build_settings.h"
#include "base/env.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "meet/meeting_key.h"
#include "meetsig/signal_dispatch.h"

namespace wl {
namespace {

using json = nlohmann::json;

// Strict about the type: a missing key, null, 1 or the text "true" all count as false, and none of
// them throws.
bool flag_member(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

Result<json> parse_answer(const MeetHttpAnswer& answer) {
  if (!answer.ok()) return fail(answer.error);
  auto value = parse_bounded_json(answer.body);
  if (!value) return fail("Antwort ist kein JSON");
  return *value;
}

}  // namespace

std::string meeting_server_base() {
  if (auto configured = env_text("TN_MEET")) return *configured;
  return build::meet_server;
}

std::string create_meeting_body(const std::string& titel) {
  json body{{"termin", nullptr}, {"termin_text", ""}, {"titel", titel}};
  // The replace handler puts U+FFFD where the title has invalid UTF-8; the default handler would
  // throw.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Meeting> create_meeting(const std::string& titel, bool e2e, const MeetHttpLimits& limits) {
  auto answer = parse_answer(meet_http_post_json(meeting_server_base() + "/api/meeting", create_meeting_body(titel), limits));
  if (!answer) return answer.error();
  Meeting meeting = read_meeting(*answer);
  if (meeting.id.empty()) return fail("Server hat keine Meeting-ID geliefert");
  // Whatever the server sent: the secret is made here and never leaves but inside the link.
  meeting.e2e = e2e ? encode_key_base64url(new_meeting_secret()) : std::string();
  return meeting;
}

Result<json> http_get_json(const std::string& url, const MeetHttpLimits& limits) {
  return parse_answer(meet_http_get(url, limits));
}

std::string meeting_invitation_text(const Meeting& meeting) {
  std::string title = trimmed(meeting.titel);
  if (title.empty()) title = std::string(app_name) + " Meet";
  std::string link = meeting_server_base() + "/?room=" + percent_encode(trimmed(meeting.id)) +
                     "&pass=" + percent_encode(trimmed(meeting.passwort));
  // The key goes behind "#", the part of a link that browsers do not send to the server.
  if (std::string key = trimmed(meeting.e2e); !key.empty()) link += "#k=" + key;
  return title + "\nMeeting-ID: " + meeting.id + "\nPasswort: " + meeting.passwort + "\n" + link;
}

MeetAttendee read_attendee(const json& value) {
  if (!value.is_object()) return {};
  auto name = value.find("name");
  return MeetAttendee{name != value.end() && name->is_string() ? name->get<std::string>() : std::string(),
                      flag_member(value, "host"), flag_member(value, "audio_muted"), flag_member(value, "video_muted"),
                      flag_member(value, "hand"), flag_member(value, "tn")};
}

void refresh_my_meetings(MyMeetingsJob job) {
  // A meeting is forgotten only when its ID is blank or the server denies it, by a 404 or by an
  // answer without an ID; a timeout proves nothing and removes nothing. The stored meeting goes
  // into the result, not the server's copy.
  std::vector<Meeting> confirmed;
  const std::string base = meeting_server_base();
  for (const Meeting& meeting : load_my_meetings()) {
    std::string id = trimmed(meeting.id);
    bool unknown = id.empty();
    if (!unknown) {
      // Escaped: an ID with "/" or "?" must not turn into another path or a query.
      MeetHttpAnswer answer = meet_http_get(base + "/api/meeting/" + percent_encode(id), job.limits);
      // The status is looked at before parse_answer, whose result would not tell a 404 from other
      // failures.
      if (answer.status == 404) {
        unknown = true;
      } else if (auto value = parse_answer(answer)) {
        if (read_meeting(*value).id.empty()) unknown = true;
        else confirmed.push_back(meeting);
      }
      // Any other failure: the meeting stays in the file but not in this run's result.
    }
    // Uses the ID as stored, not the trimmed copy made for the URL.
    if (unknown) forget_meeting(meeting.id);
  }
  job.result->set(std::move(confirmed));
  job.error->set(std::string());
  job.busy->store(false);
}

void poll_participants(AttendeesJob job) {
  std::string url = meeting_server_base() + "/api/meeting/" + percent_encode(trimmed(job.id)) +
                    "/teilnehmer?pass=" + percent_encode(trimmed(job.passwort));
  // Only an array replaces the list: a malformed answer must not make everybody vanish.
  if (auto answer = http_get_json(url, job.limits); answer && answer->is_array()) {
    std::vector<MeetAttendee> attendees;
    // A malformed entry still adds an empty attendee, so the count matches the server's array.
    for (const auto& entry : *answer) attendees.push_back(read_attendee(entry));
    job.result->set(std::move(attendees));
  }
  // Reached on failure too, where the previous list stays in place.
  job.busy->store(false);
}

}  // namespace wl
