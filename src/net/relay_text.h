#pragma once
// The relay's JSON text messages: the exact forms this program sends and the reading rules for
// the ones it receives.
#include <string>
#include <string_view>

namespace wl {

// {"t":"host_register","secret":"…","name":"…"}. The values are placed as they are: the identity
// is hexadecimal and the name has been through sanitize_device_name, so neither needs escaping.
std::string host_register_text(std::string_view identity, std::string_view clean_name);
// {"t":"connect","id":"…"} with the ID's digits.
std::string connect_text(std::string_view id_digits);
// The viewer's farewell.
inline constexpr std::string_view bye_text = R"({"t":"bye"})";

// A received text message after the reading rules: text that is not JSON counts as null; the type
// is the string value of "t" (empty otherwise); "id" defaults to "" and "msg" to "?".
struct RelayText {
  std::string type;
  std::string id;
  std::string msg;
};
RelayText read_relay_text(std::string_view text);

// How a viewer session ends on the relay's "error": "offline" and "busy" get their German texts, any
// other "msg" is shown as it is.
std::string viewer_relay_error_text(std::string_view msg);
// How a viewer session ends on "peer_gone".
inline constexpr const char* viewer_peer_gone_text = "Gegenstelle hat die Sitzung beendet";

}  // namespace wl
