#pragma once
// Links that start or steer the program (meet/<room>?pass=, setup/<code>, control/<ID> under the
// schemes "wendloop" and "tarnovelle"), the setup trailer at the end of a downloaded program file,
// and the hand-over of a link to the running window through inbox.txt in the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace wl::link {

struct MeetLink {
  std::string room;
  std::string pass;  // empty when the link carries none
  bool operator==(const MeetLink&) const = default;
};
struct ControlLink {
  std::string id;  // at least 6 decimal digits
  bool operator==(const ControlLink&) const = default;
};
struct SetupLink {
  std::string code;  // 6 to 24 of A-Z a-z 0-9 - _
  bool operator==(const SetupLink&) const = default;
};
using LinkTarget = std::variant<MeetLink, ControlLink, SetupLink>;

// Longer texts are no link (a link fits a browser's address bar; the inbox is read whole).
inline constexpr std::size_t max_link_bytes = 8192;

std::optional<LinkTarget> parse_link(std::string_view text);

struct SetupTrailer {
  std::string code;
  std::string name;  // empty when absent
  bool operator==(const SetupTrailer&) const = default;
};
// The trailer "TNSETUP1:" + JSON object within the last 4096 bytes of the file.
inline constexpr std::size_t trailer_window_bytes = 4096;
std::optional<SetupTrailer> setup_trailer_in(std::string_view file_tail);
std::optional<SetupTrailer> read_setup_trailer_from(const std::filesystem::path& program_file);
// The running program file's trailer.
std::optional<SetupTrailer> read_setup_trailer();

std::filesystem::path inbox_path();
// Writes the trimmed link as the whole new inbox.txt (the data folder is created first).
Status hand_over_link(std::string_view text);
// The window's pick-up: reads, deletes and trims inbox.txt. Only a regular file owned by this
// process's user counts; anything else is left alone (another user must not steer this window).
std::optional<std::string> take_inbox_link();

}  // namespace wl::link
