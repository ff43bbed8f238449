#pragma once
// Request bodies and reply reading shared by the account-service calls. The readers of every reply record
// live beside these in service_replies.cpp, apart from the network client, so they can be fuzzed alone.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/service_client.h"
#include "base/result.h"

namespace wl {

// The brand word every created setup link carries.
inline constexpr std::string_view kBrandWord = "qulmo";

// Compact JSON in the object's own key order; invalid UTF-8 of a caller's text becomes U+FFFD.
std::string compact_json(const nlohmann::ordered_json& value);

// A reply body by the strict rules; a failure is "Antwort unverstaendlich: " and the reader's words.
Result<nlohmann::json> parse_reply(std::string_view body);

// A URL followed by "?token=" and the percent-encoded token.
inline std::string with_token(const std::string& url, std::string_view token) {
  return url + "?token=" + percent_encode(token);
}

}  // namespace wl
