#pragma once
// The relay's friends web service: one blocking POST of a compact JSON object to
// {base}/freunde/{action}, on a worker or the sync thread.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "net/http_client.h"

namespace wl {

// A reply larger than this is refused; a full book of 500 friends and 200 requests is far smaller.
inline constexpr std::size_t kMaxFriendsReplyBytes = 4 * 1024 * 1024;

// {"secret", "name"} and "token" only when the token is not empty; texts unchanged.
nlohmann::json friends_auth_body(std::string_view credential, std::string_view token, std::string_view device_name);

// Connect 10 s, whole exchange 30 s (TN_WEB_FRIST_SEK for tests), 4 MiB, no redirect followed (it
// would post the credential again), TLS verified, plain http only with TN_ALLOW_INSECURE_RELAY=1.
HttpPolicy friends_http_policy();

// Status 200: the parsed reply ({} for a body that is not JSON). Any failure: the text to show.
Result<nlohmann::json> relay_friends_post(std::string_view relay_address, std::string_view action,
                                          nlohmann::json body);

}  // namespace wl
