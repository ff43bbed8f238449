#pragma once
// The client of the relay host's web service that every account, setup-link and presence call shares:
// the base URL derived from the relay address, the URL builders, query encoding, one blocking JSON
// POST and a GET with the same rules, and the failure texts all callers report.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"

namespace wl {

// Shared failure texts; each is followed by the underlying description.
inline constexpr std::string_view kUnreachableText = "nicht erreichbar: ";
inline constexpr std::string_view kUnreadableText = "Antwort unlesbar: ";
inline constexpr std::string_view kNotUnderstoodText = "Antwort unverstaendlich: ";
// Status 401 on a call that carries the account token.
inline constexpr std::string_view kNotSignedInText = "nicht angemeldet";

// "Antwort unverstaendlich: " followed by the JSON reader's description.
Error reply_not_understood(std::string_view reader_description);

// "wss://" → "https://", "ws://" → "http://" (exact, case-sensitive prefixes); then a final "/ws"
// is cut, or else every trailing "/" is trimmed.
std::string account_base_url(std::string_view relay_address);
// base + "/" + path.
std::string account_url(std::string_view relay_address, std::string_view path);
// base + "/account/" + path.
std::string account_api_url(std::string_view relay_address, std::string_view path);


struct ServiceReply {
  std::uint16_t status = 0;
  std::string body;  // empty for a status of 400 or above
};

// One POST with "content-type: application/json" and the body unchanged. Failures: "nicht
// erreichbar: …" (no answer, also a plain http:// address without TN_ALLOW_INSECURE_RELAY=1, refused
// before connecting) and "Antwort unlesbar: …" (body over 10 MiB, broken off or not UTF-8).
Result<ServiceReply> post_json(const std::string& url, const std::string& body, std::stop_token stop = {});
// A GET without body or extra header, under the same rules.
Result<ServiceReply> get_from_service(const std::string& url, std::stop_token stop = {});

}  // namespace wl
