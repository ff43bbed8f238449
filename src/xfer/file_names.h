#pragma once
// Names of received files: a peer chooses the name, so it is cleaned to one plain file name inside
// the download folder, and an existing file is never replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wl {

inline constexpr const char* partial_suffix = ".unvollstaendig";

// The last path component with unsafe characters replaced, blanks and dots trimmed; "datei" when
// nothing is left. Reserved device names get a leading underscore.
std::string clean_file_name(std::string_view announced);

// `name` when nothing of that name exists in `folder`, else "stem (n).ext" for n = 2..9999, else
// "name.<pid>"; none when every candidate exists (nothing is ever overwritten).
std::optional<std::filesystem::path> choose_free_name(const std::filesystem::path& folder, const std::string& name);

}  // namespace wl
