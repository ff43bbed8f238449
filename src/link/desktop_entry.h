#pragma once
// Desktop Entries and mimeapps.list as the program writes and reads them: the menu entry, the
// desktop launcher, the hidden URL-scheme handlers and the autostart entry. Files are edited line
// by line so that every line we do not own stays byte for byte.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wl::link {

// Machine-wide files lie below TN_SYSTEM_ROOT (default "/").
std::filesystem::path system_root();
// <root>/usr/local/share/applications: machine-wide menu entries and their mimeapps.list.
std::filesystem::path machine_applications_folder();
// $XDG_DATA_HOME/applications, else $HOME/.local/share/applications.
std::filesystem::path user_applications_folder();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path user_config_home();

// One argument of an Exec key: quoted only when it holds a reserved character (a quoted program
// path trips the generic xdg-open), '%' doubled, then escaped as a Desktop Entry string.
std::string exec_argument(std::string_view argument);
// Always quoted, the same escaping otherwise.
std::string exec_quoted_argument(std::string_view argument);
// The arguments of an Exec value as read from the file (string escapes, quoting and "%%" undone;
// field codes such as "%u" stay); none when a quote is left open.
std::optional<std::vector<std::string>> exec_arguments(std::string_view value);
// The Exec value with escapes undone but its quote marks kept: "\"/opt/a b/x\" --tray".
std::string exec_text(std::string_view value);

// The raw value of a key in the [Desktop Entry] group (first occurrence, CR of CRLF removed,
// blanks around '=' ignored); none when absent.
std::optional<std::string> entry_value(std::string_view file_text, std::string_view key);
// True when the entry's Hidden key is "true".
bool entry_is_hidden(std::string_view file_text);

// The first desktop id named for a MIME type in the [Default Applications] group (like xdg-mime).
std::optional<std::string> mimeapps_default(std::string_view file_text, std::string_view mime);
// The text with the default for the MIME type set to the desktop id: the first line of that type
// is replaced, later duplicates are dropped, a missing group is added; other lines stay.
std::string mimeapps_with_default(std::string_view file_text, std::string_view mime, std::string_view desktop_id);
// The text with the desktop id taken out of the MIME type's default lines (a line left empty goes).
std::string mimeapps_without(std::string_view file_text, std::string_view mime, std::string_view desktop_id);

// Reads a file that may be absent (absent = empty text); an unreadable existing file is an error.
Result<std::string> read_optional_file(const std::filesystem::path& path);
// Creates the parent folders and writes through a temporary file and a rename.
Status write_entry_file(const std::filesystem::path& path, std::string_view text);
// Removes a file; an absent one counts as removed.
Status remove_entry_file(const std::filesystem::path& path);

}  // namespace wl::link
