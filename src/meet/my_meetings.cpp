/*
 * Keeps the user's own meetings in a JSON file and converts between that file and Meeting values.
 * Loading reads, parses and then unprotects the passwords; saving protects them first, then
 * formats and writes. Adding and removing are both a load, a change and a save under one lock, so
 * a change from another thread cannot get lost in between. Meetings in memory carry clear
 * passwords, the text form carries protected ones.
 */
#include "meet/meeting.h"

#include <algorithm>
#include <mutex>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "meetsig/signal_dispatch.h"
#include "platform/system/user_protection.h"

namespace wl {
namespace {

using json = nlohmann::json;

// One process-wide lock over load, change and save: the window thread and the refresh thread
// both rewrite the file. Recursive, because remember_meeting holds it around load and save.
std::recursive_mutex& file_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// A missing key and a value of another type both give an empty text, so one odd field doesn't
// spoil the rest of the entry.
std::string text_member(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The file never holds a password in the clear: when protection fails the entry keeps an empty one.
std::string protected_password(const std::string& password) {
  if (password.empty()) return {};
  auto sealed = protect_for_user(password);
  return sealed ? *sealed : std::string();
}

}  // namespace

Meeting read_meeting(const json& value) {
  if (!value.is_object()) return {};
  return Meeting{text_member(value, "id"), text_member(value, "titel"), text_member(value, "passwort"),
                 text_member(value, "termin_text"), text_member(value, "e2e")};
}

std::filesystem::path my_meetings_path() { return config_folder() / "meine-meetings.json"; }

std::vector<Meeting> parse_my_meetings_text(std::string_view text) {
  auto value = parse_bounded_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<Meeting> meetings;
  meetings.reserve(value->size());
  // An element that isn't an object still takes its place in the list, as a meeting with all texts
  // empty.
  for (const auto& entry : *value) meetings.push_back(read_meeting(entry));
  return meetings;
}

// Expects passwords that are already protected and writes them as they are. The e2e text is left
// out here as well, whatever the caller passes.
std::string format_my_meetings_text(const std::vector<Meeting>& stored) {
  json list = json::array();
  for (const auto& m : stored) {
    list.push_back(json{{"id", m.id}, {"passwort", m.passwort}, {"termin_text", m.termin_text}, {"titel", m.titel}});
  }
  // Invalid UTF-8 is replaced rather than thrown on.
  return list.dump(2, ' ', false, json::error_handler_t::replace);
}

std::vector<Meeting> load_my_meetings() {
  std::lock_guard guard(file_lock());
  auto text = read_file(my_meetings_path());
  std::vector<Meeting> meetings = parse_my_meetings_text(text ? *text : std::string());
  for (auto& m : meetings) m.passwort = unprotect_for_user(m.passwort).value;
  return meetings;
}

void save_my_meetings(const std::vector<Meeting>& meetings) {
  // Works on a copy, so the caller's meetings keep their clear passwords and their e2e texts.
  std::vector<Meeting> stored = meetings;
  for (auto& m : stored) {
    m.passwort = protected_password(m.passwort);
    m.e2e.clear();
  }
  std::lock_guard guard(file_lock());
  auto path = my_meetings_path();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  (void)write_file_atomic(path, format_my_meetings_text(stored), FileMode::OwnerOnly);
}

// A meeting with a blank ID is ignored. A known ID moves to the front with the new values
// replacing the old ones; with 12 others already stored, the list grows to 13 and the last one
// falls off.
void remember_meeting(const Meeting& meeting) {
  if (trimmed(meeting.id).empty()) return;
  std::lock_guard guard(file_lock());
  auto meetings = load_my_meetings();
  std::erase_if(meetings, [&](const Meeting& m) { return m.id == meeting.id; });
  meetings.insert(meetings.begin(), meeting);
  if (meetings.size() > kMyMeetingsLimit) meetings.resize(kMyMeetingsLimit);
  save_my_meetings(meetings);
}

// An unknown ID changes nothing in the list, but the file is still written anew.
void forget_meeting(const std::string& id) {
  std::lock_guard guard(file_lock());
  auto meetings = load_my_meetings();
  std::erase_if(meetings, [&](const Meeting& m) { return m.id == id; });
  save_my_meetings(meetings);
}

}  // namespace wl
