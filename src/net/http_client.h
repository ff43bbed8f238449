#pragma once
// The blocking HTTP client (libcurl) that every web-service caller uses: one handle per exchange,
// certificates verified against the system store plus TN_RELAY_CA, plain http:// only with
// TN_ALLOW_INSECURE_RELAY=1, redirects only within the same origin, and limits chosen per caller.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl {

// How one caller uses the client: its limits and the texts its two kinds of failure begin with.
struct HttpPolicy {
  std::chrono::milliseconds connect_limit{10'000};
  // The whole exchange, redirects included; zero for none (downloads rely on the speed floor).
  std::chrono::milliseconds request_limit{30'000};
  // Ends a transfer that stays below this many bytes per second for the whole window; off when zero.
  std::size_t min_bytes_per_second = 0;
  std::chrono::seconds slow_window{0};
  std::size_t max_body_bytes = 10 * 1024 * 1024;
  // The body must be valid UTF-8 (a text reply); off for downloads.
  bool body_is_text = true;
  int max_redirects = 5;
  // Redirects may go to any https:// host (a download mirror); never to http://.
  bool redirect_to_any_https = false;
  // The variable naming an extra trusted authority (a PEM file) besides the system store.
  std::string extra_authority_variable = "TN_RELAY_CA";
  // No answer at all: name lookup, connection, TLS, a refused address, a time-out before the reply.
  std::string no_answer_prefix = "nicht erreichbar: ";
  // An answer whose body cannot be taken: broken off, too long, not UTF-8.
  std::string unreadable_prefix = "Antwort unlesbar: ";
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "name: value"
  std::string body;
  // A stop request ends the exchange within a fraction of a second, as a failure.
  std::stop_token stop;
};

struct HttpReply {
  std::uint16_t status = 0;
  // Empty for a status of 400 or above: an error body is not read.
  std::string body;
};

// One exchange. A status of 400 or above is a reply, not an error.
Result<HttpReply> http_exchange(const HttpRequest& request, const HttpPolicy& policy);

// The relay host's web service: connect within 10 s, the whole exchange within 30 s. TN_WEB_FRIST_SEK
// (whole seconds) replaces the 30 s, and caps the connect limit, for tests.
inline constexpr std::chrono::seconds web_connect_limit{10};
inline constexpr std::chrono::seconds web_request_limit{30};
HttpPolicy web_service_policy();

// Sets up the TLS and HTTP libraries once, before any thread uses them. The TLS library then leaves its
// state in place at exit, so a worker still in a request when the program ends does not crash it.
void init_network_libraries();

}  // namespace wl
