#pragma once
// The update server's release record: fetching it, reading and validating it, and the HTTP limits
// of every transfer from the update server.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"
#include "shared/host_state.h"

namespace wl::update {

inline constexpr std::size_t max_download_bytes = 256u * 1024 * 1024;
inline constexpr std::chrono::seconds update_connect_limit{30};
// A transfer slower than this for the whole window is broken off; TN_UPDATE_LANGSAM_SEK replaces the
// window for tests.
inline constexpr std::size_t min_bytes_per_second = 1024;
inline constexpr std::chrono::seconds slow_window{60};
inline constexpr std::size_t max_version_length = 64;
inline constexpr const char* incomplete_record = "unvollstaendige Release-Info";

// A waiting period of the update threads; TN_UPDATE_TAKT_MS replaces every one of them in tests.
std::chrono::milliseconds update_period(std::chrono::milliseconds normal);

// The program's own version text.
std::string own_version();

// The record's address: TN_UPDATE_URL, else the build's update server with "/tn/dist/version-qulmo.json".
std::string release_record_url();

// The client limits for the record and the download (no limit on the whole transfer, a speed floor,
// redirects to any https host, TN_UPDATE_CA as an extra authority); failures begin with the URL.
HttpPolicy update_http_policy(const std::string& url);

// GET of the URL; the body, or "{url}: {error}" (an error status counts as failure) or "Download: {error}".
Result<std::string> http_get(const std::string& url);

// A version text that may name a file and an argument: letters, digits, ".", "+", "-"; no "..";
// at most 64 characters.
bool version_is_safe(std::string_view version);

// Reads the record's JSON text and validates it; a record without "url" offers nothing (its version
// becomes the own one).
Result<ReleaseInfo> read_release_info(std::string_view body, std::string_view own);

Result<ReleaseInfo> fetch_release_info();

// The settings page's check: reports in the info line, keeps a newer release in `update_offer`.
void update_check_thread(const SharedHost& shared);

}  // namespace wl::update
