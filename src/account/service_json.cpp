/*
 * Writes compact JSON, parses reply bodies strictly and adds the account token to a URL.
 */
#include "account/service_json.h"

#include "account/service_client.h"
#include "base/strict_json.h"

namespace wl {

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<nlohmann::json> parse_reply(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return reply_not_understood(parsed.error_text());
  return std::move(*parsed);
}

// The url must not have a query yet, since the question mark is added unconditionally.
std::string with_token(const std::string& url, std::string_view token) {
  return url + "?token=" + percent_encode(token);
}

}  // namespace wl
