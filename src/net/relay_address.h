#pragma once
// The relay's WebSocket address, taken apart for the connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

struct RelayAddress {
  bool secure = true;     // "wss" (TLS) or "ws" (plain TCP)
  std::string host;       // without the brackets of an IPv6 literal
  std::uint16_t port = 443;
  std::string host_header;  // the authority as written: host, with ":port" when the URL names one
  std::string target;     // path and query exactly as written; "/" when the URL has neither
};

// Only "1" in TN_ALLOW_INSECURE_RELAY permits a plain ws:// relay; the check runs before any
// network activity. Addresses that do not begin with "ws://" pass unchecked.
Status check_insecure_relay_permission(std::string_view url);
// The same permission for the relay host's plain http:// web service, derived from a ws:// relay.
bool insecure_transport_permitted();

// Splits a ws:// or wss:// URL; any other scheme, a missing host, credentials or a bad port fail.
Result<RelayAddress> parse_relay_address(std::string_view url);

}  // namespace wl
