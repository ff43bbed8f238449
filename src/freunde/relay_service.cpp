/*
 * Sends one friends action to the relay as a JSON POST and turns each outcome into either parsed
 * JSON or an error. relay_friends_post runs the exchange under friends_http_policy;
 * friends_auth_body prepares the identifying fields separately, and the body is posted as the
 * caller hands it in. Transport failures and refused requests both leave through relay_error,
 * where the relay's own "error" string wins over the fixed wording in status_text. Nothing is kept
 * between calls.
 */
#include "freunde/relay_service.h"

#include "account/service_client.h"
#include "freunde/friend_error.h"

namespace wl {
namespace {

using json = nlohmann::json;

std::string status_text(std::uint16_t status) {
  switch (status) {
    case 401: return "Dieses Geraet kennt der Relay noch nicht";
    case 403: return "Anfrage nicht moeglich";
    case 404: return "Nicht gefunden";
    case 409: return "Geht nicht - das laeuft schon";
    case 429: return "Zu viele Anfragen - bitte kurz warten";
    default: return "Relay meldet Fehler " + std::to_string(status);
  }
}

}  // namespace

json friends_auth_body(std::string_view credential, std::string_view token, std::string_view device_name) {
  json body = json::object();
  body["secret"] = std::string(credential);
  body["name"] = std::string(device_name);
  if (!token.empty()) body["token"] = std::string(token);
  return body;
}

HttpPolicy friends_http_policy() {
  HttpPolicy policy = web_service_policy();
  policy.max_body_bytes = kMaxFriendsReplyBytes;
  policy.max_redirects = 0;
  policy.no_answer_prefix = "Relay nicht erreichbar: ";
  policy.unreadable_prefix = "Antwort unlesbar: ";
  return policy;
}

Result<json> relay_friends_post(std::string_view relay_address, std::string_view action, json body) {
  HttpRequest request;
  request.method = "POST";
  request.url = account_base_url(relay_address) + "/freunde/" + std::string(action);
  request.headers = {"content-type: application/json"};
  // nlohmann's objects keep their keys sorted, so the compact dump is already in byte order.
  request.body = body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  auto reply = http_exchange(request, friends_http_policy());
  if (!reply) return relay_error(reply.error_text());
  // With exceptions off, a malformed body becomes a discarded value instead of a throw. Replacing
  // it with {} lets one path serve both cases below.
  json parsed = json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) parsed = json::object();
  // 200 is the one success status; a 201 or 204 without an "error" string ends as "Relay meldet
  // Fehler" plus its number.
  if (reply->status == 200) return parsed;
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) return relay_error(error->get<std::string>());
  }
  // Reached when the body gives no usable text: a 404 with an HTML page, or with a number under
  // "error", becomes "Nicht gefunden".
  return relay_error(status_text(reply->status));
}

}  // namespace wl
