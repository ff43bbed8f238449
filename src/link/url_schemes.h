#pragma once
// The URL schemes "wendloop" (always) and "tarnovelle" (only while no other program claims it).
// Each scheme is a hidden Desktop Entry "wendloop-scheme-<scheme>.desktop" with
// MimeType=x-scheme-handler/<scheme> and the default for that type in a mimeapps.list: per user
// below $XDG_DATA_HOME and $XDG_CONFIG_HOME, machine-wide in the menu folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl::link {

enum class SchemeRoot { User, Machine };

inline constexpr std::string_view own_scheme = "wendloop";
inline constexpr std::string_view product_scheme = "tarnovelle";

// "wendloop-scheme-<scheme>.desktop"
std::string scheme_entry_id(std::string_view scheme);
std::filesystem::path scheme_entry_path(SchemeRoot root, std::string_view scheme);
std::filesystem::path mimeapps_path(SchemeRoot root);

Status register_url_scheme(SchemeRoot root, std::string_view scheme, const std::filesystem::path& program);
// "wendloop" (its failure is returned), then "tarnovelle" unless another program claims it
// (its outcome is ignored).
Status register_url_schemes(const std::filesystem::path& program, bool machine_wide);
// True when another program's entry with a non-blank Exec is the default for the scheme.
bool scheme_claimed_by_other(std::string_view scheme, bool look_at_user);
// True when the user's "wendloop" handler runs the running program file.
bool url_handler_points_here();
// The per-user schemes for the running program.
Status ensure_url_schemes();
// Removes our entries and their defaults below a root; other programs' lines stay.
Status remove_url_schemes(SchemeRoot root);

}  // namespace wl::link
