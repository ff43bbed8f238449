#include "net/relay_address.h"

#include <charconv>

#include "base/env.h"

namespace wl {

bool insecure_transport_permitted() {
  auto permission = env_text("TN_ALLOW_INSECURE_RELAY");
  return permission && *permission == "1";
}

Status check_insecure_relay_permission(std::string_view url) {
  if (!url.starts_with("ws://") || insecure_transport_permitted()) return {};
  return fail("relay " + std::string(url) + " is plain ws:// -- use wss:// or set TN_ALLOW_INSECURE_RELAY=1");
}

namespace {

Error url_error(std::string_view what) { return fail("URL error: " + std::string(what)); }

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "80x" stops early, an empty text has no digits and 65536
  // is out of range. Port 0 passes.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return url_error("invalid port number");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<RelayAddress> parse_relay_address(std::string_view url) {
  RelayAddress address;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    address.secure = false;
    address.port = 80;
    rest = url.substr(5);
  } else {
    return url_error("URL scheme not supported");
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  address.target = authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
  if (address.target.starts_with("?")) address.target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return url_error("credentials are not supported");
  address.host_header = std::string(authority);

  std::string_view port_text;
  bool has_port = false;
  // An IPv6 literal contains colons itself, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port 8080.
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return url_error("invalid IPv6 address");
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return url_error("invalid authority");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    std::size_t colon = authority.rfind(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (address.host.empty()) return url_error("empty host name");
  if (has_port) {
    auto port = parse_port(port_text);
    if (!port) return port.error();
    address.port = *port;
  }
  return address;
}

}  // namespace wl
