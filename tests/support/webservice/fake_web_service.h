#pragma once
// A loopback stand-in for the relay host's web service: HTTP/1.1 (Beast) on 127.0.0.1 with an
// OS-chosen port, plain or TLS (a test authority made at start, trusted through TN_RELAY_CA). A
// TestRelay can hand it the plain HTTP requests that reach the relay's port, so one relay address
// serves both.
//
// Every request is recorded. A reply comes from, in this order: a reply scripted for the request's
// path (queued, each used once), an extra handler for the path (friends), the contract below, else
// 404. Paths are the request's own ("/tn/online"); `path("/online")` puts the prefix in front.
//
// The contract, below the prefix (rules the program leaves to the service are the fake's own and
// marked so):
//   POST account/login   {"username","password"} → 200 {"token","username"}; wrong → 401;
//                        fake's own: from the 6th failed attempt for a name on, every login → 429.
//   POST account/data    ?token= {"devices":[…]} → 200 {"rev","devices","username"}; unknown token
//                        → 401. Fake's own: a device replaces the stored one of its ID when its
//                        "at" is larger, unknown IDs are appended; "rev" rises with every change.
//   POST setup/create    ?token= {"password","name_hint","max_uses","brand"} → 200 {"code","link",
//                        "web"}; fake's own: an 8-character code, "web" empty, no password → 400.
//   GET  setup/inbox     ?token= → 200 {"pending":[…],"claimed":[…]}.
//   POST setup/revoke    ?token= {"code"} → 200 {}.
//   POST setup/claim     {"code","id","name"} → 200 {"password","name_hint","owner"}; unknown or
//                        revoked code → 404, used up → 410. The machine joins the owner's claimed
//                        list and device list.
//   GET  online          ?ids=a,b → 200 {"ids":{…}}: each asked ID with "online", "name" and
//                        "seen" from the online source (a TestRelay's registered hosts).
//   POST /tn-feedback    (at the root, not below the prefix) → 200, the body kept.
// A malformed request body gives 400 (fake's own).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::test {

struct WebRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the target before "?"
  std::string query;   // after "?", as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool tls = false;
  std::chrono::steady_clock::time_point at;

  // A query value, percent-decoded; none when the name is absent.
  std::optional<std::string> query_value(std::string_view name) const;
};

struct WebReply {
  unsigned status = 200;
  std::string body;
  // Extra header fields; "content-type: application/json" is added to a non-empty body without one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool hang = false;                   // read the request, never answer
  std::optional<std::size_t> close_after_bytes;  // send this much of the response, then close
  bool endless = false;                // 200 with a chunked body that never ends (until the client leaves)

  static WebReply json(unsigned status, std::string body) { return WebReply{status, std::move(body)}; }
  static WebReply redirect(std::string location, unsigned status = 302) {
    WebReply reply{status, {}};
    reply.headers.emplace_back("location", std::move(location));
    return reply;
  }
};

struct FakeWebServiceOptions {
  bool tls = false;
  std::string certificate_names = "IP:127.0.0.1,DNS:localhost";
  std::string prefix = "/tn";  // the path part of the service's base URL
};

class FakeWebService {
 public:
  using Handler = std::function<WebReply(const WebRequest&)>;
  // Registered hosts by ID, with the name each registered under.
  using OnlineSource = std::function<std::map<std::string, std::string>()>;

  explicit FakeWebService(FakeWebServiceOptions options = {});
  ~FakeWebService();
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://…" (no prefix).
  std::string origin() const;
  // The prefix followed by the tail: path("/online") == "/tn/online".
  std::string path(std::string_view tail) const;
  // origin() + path(tail).
  std::string url(std::string_view tail) const;
  // A relay address whose derived service base is this service: "ws(s)://127.0.0.1:<port><prefix>/ws".
  std::string relay_url() const;
  // PEM file of the authority behind the certificate (TLS only).
  std::filesystem::path ca_file() const;

  // --- scripting (any thread) ---
  void script(const std::string& path, WebReply reply, int times = 1);
  void add_handler(const std::string& path, Handler handler);
  void set_online_source(OnlineSource source);

  // --- contract state (any thread) ---
  void add_account(const std::string& user, const std::string& password);
  // A token the service accepts for that account, as a login would give it.
  std::string issue_token(const std::string& user);
  // Appends devices (JSON text of an array of device objects) to the account's list as if another PC
  // had synced them; the revision rises once.
  void add_devices(const std::string& user, const std::string& devices_json);
  // The account's device list as the service keeps it (JSON text of the array) and its revision.
  std::string devices_json(const std::string& user) const;
  std::uint64_t revision(const std::string& user) const;
  // The bodies of the feedback posts, oldest first.
  std::vector<std::string> feedback() const;

  // --- observation (any thread) ---
  std::vector<WebRequest> requests() const;
  std::vector<WebRequest> requests_to(const std::string& path) const;
  // The predicate runs under the service's lock: it must not call the service.
  bool wait_for(const std::function<bool(const std::vector<WebRequest>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // The reply for one request, recorded first (what every connection, also a relay's, calls).
  WebReply answer(WebRequest request);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace wl::test
