#pragma once
// One meeting as the program knows it (server reply, invitation link, own-meetings list) and the
// user's own meetings in meine-meetings.json in the data folder, newest first, at most 12.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wl {

struct Meeting {
  std::string id;
  std::string titel;
  std::string passwort;
  std::string termin_text;
  // Key text of the meeting secret (43 characters) when media are end-to-end encrypted; never sent
  // to the server, never written to the file.
  std::string e2e;
  bool operator==(const Meeting&) const = default;
};

inline constexpr std::size_t kMyMeetingsLimit = 12;

// The five texts of a JSON object, each only when it is a JSON string.
Meeting read_meeting(const nlohmann::json& value);

std::filesystem::path my_meetings_path();
// The file's entries in file order; a missing or broken file is the empty list.
std::vector<Meeting> load_my_meetings();
// Writes the whole list (passwords protected) via a temporary file; failures are silent.
void save_my_meetings(const std::vector<Meeting>& meetings);
// Puts the meeting at the front, drops entries with the same ID, keeps the first 12.
void remember_meeting(const Meeting& meeting);
// Removes every entry whose ID equals this one exactly, as one locked load-change-save.
void forget_meeting(const std::string& id);

// The file's text form and its reader (passwords as stored, not yet unprotected).
std::string format_my_meetings_text(const std::vector<Meeting>& stored);
std::vector<Meeting> parse_my_meetings_text(std::string_view text);

}  // namespace wl
