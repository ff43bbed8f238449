/*
 * Performs blocking HTTP exchanges with libcurl, following redirects itself so that each target is
 * checked against the caller's policy. http_exchange checks the address, then runs one request per
 * hop on a fresh handle, while libcurl's callbacks fill a Transfer with status, location and body.
 * A callback ends a transfer through its return value, and flags in the Transfer tell a deliberate
 * stop from a failure. The hops share one deadline unless the policy sets no request limit.
 * Failure texts begin with one of the policy's two prefixes, depending on how far the answer got.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "base/env.h"
#include "base/text.h"
#include "net/relay_address.h"

namespace wl {

namespace {

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The once flag lets http_exchange call this every time, so a program that skipped
// init_network_libraries still gets libcurl set up exactly once.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void init_network_libraries() {
  // Must come before curl_global_init, which may initialise OpenSSL itself: the first
  // initialisation decides whether an exit handler is registered.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  global_init_once();
}

namespace {

// Tenths are cut off, not rounded: 2500 ms gives "2.5 s" and 1990 ms gives "1.9 s".
std::string seconds_text(Millis limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme, host and port of an absolute URL, as libcurl reads it; none when it is not one.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
  std::string text() const { return scheme + "://" + host + ":" + port; }
};

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
  // Copies the text out because libcurl allocates it and it must go back through curl_free.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
  }
};

std::optional<Origin> origin_of(const UrlHandle& handle) {
  auto scheme = handle.part(CURLUPART_SCHEME);
  auto host = handle.part(CURLUPART_HOST);
  auto port = handle.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(*scheme), lower(*host), *port};
}

std::optional<Origin> origin_of(const std::string& url) {
  UrlHandle handle;
  if (curl_url_set(handle.url, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return origin_of(handle);
}

// The absolute URL a Location header points to, read against the URL that answered.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle handle;
  if (curl_url_set(handle.url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return handle.part(CURLUPART_URL);
}

// What one request on one handle brought.
struct Transfer {
  const HttpPolicy* policy = nullptr;
  // Valid only while run_hop runs: the curl handle is freed on return, but the Transfer lives on
  // in the result.
  CURL* handle = nullptr;
  const std::stop_token* stop = nullptr;
  int status = 0;
  bool final_headers = false;  // the headers of the final (non-1xx) response are complete
  bool cut_at_headers = false;  // stopped on purpose after the headers: error status or redirect
  bool too_long = false;
  std::string location;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
};

// Other 3xx codes, such as 304, are handed to the caller as ordinary replies.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new header block, for instance the final response after a 1xx one, so a
  // location from the earlier block is forgotten. "HTTP/1.1 301 Moved" sets the status to 301.
  if (line.starts_with("HTTP/")) {
    auto blank = line.find(' ');
    t.status = blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    t.location.clear();
    return line.size();
  }
  std::string_view text = trim(line);
  if (text.empty()) {
    // The empty line ends a header block. After a 1xx block the real response is still to come, so
    // nothing is marked complete yet.
    if (t.status >= 200) {
      t.final_headers = true;
      if (t.status >= 400 || (is_redirect(t.status) && !t.location.empty())) {
        // Returning 0 makes curl_easy_perform end with CURLE_WRITE_ERROR; this flag lets run_hop
        // accept that as success.
        t.cut_at_headers = true;
        return 0;  // the body of an error or a redirect is not read
      }
    }
    return line.size();
  }
  auto colon = text.find(':');
  if (colon != std::string_view::npos && lower(std::string(text.substr(0, colon))) == "location") {
    t.location = std::string(trim(text.substr(colon + 1)));
  }
  return line.size();
}

void reserve_announced_length(Transfer& t);

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Checked before appending, so the body never grows past the limit. This also covers replies
  // that announce no length, which CURLOPT_MAXFILESIZE_LARGE cannot turn down in advance.
  if (t.body.size() + bytes > t.policy->max_body_bytes) {
    t.too_long = true;
    return 0;
  }
  if (t.body.empty()) reserve_announced_length(t);
  t.body.append(data, bytes);
  return bytes;
}

// A large body grows once to its announced length instead of doubling past it.
void reserve_announced_length(Transfer& t) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return;
  // libcurl reports an unknown length as -1, and a length above the limit must not cause an
  // allocation.
  if (announced > 0 && static_cast<std::uint64_t>(announced) <= t.policy->max_body_bytes) {
    t.body.reserve(static_cast<std::size_t>(announced));
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // A nonzero return aborts the transfer. libcurl also calls this while no data arrives, so a stop
  // request is noticed during a silent wait.
  return t.stop->stop_requested() ? 1 : 0;
}

// Adds the test authority that the policy's variable names to the system store libcurl has loaded.
CURLcode add_extra_authority(CURL*, void* ssl_context, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto extra = env_text(t.policy->extra_authority_variable.c_str());
  // An unset or empty variable leaves the system store as it is.
  if (!extra || extra->empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  // A file that cannot be loaded fails the connection instead of continuing with the system store
  // alone; this code lets describe name the variable and its path.
  if (X509_STORE_load_file(store, extra->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Prefers the text libcurl wrote to the error buffer over the generic one for the code. For a
// time-out, `connected` chooses between a missing answer and a missing connection, with `limit` as
// the time shown.
std::string describe(CURLcode code, const Transfer& t, const std::string& url, Millis limit, bool connected) {
  std::string detail = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "Name nicht aufloesbar (" + detail + ")";
    case CURLE_COULDNT_CONNECT: return "keine Verbindung (" + detail + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? "keine Antwort in " + seconds_text(limit) : "keine Verbindung in " + seconds_text(limit);
    case CURLE_PEER_FAILED_VERIFICATION: return "Zertifikat nicht vertrauenswuerdig (" + detail + ")";
    case CURLE_SSL_CONNECT_ERROR: return "TLS-Verbindung fehlgeschlagen (" + detail + ")";
    case CURLE_SSL_CACERT_BADFILE: {
      const std::string& variable = t.policy->extra_authority_variable;
      return variable + " unlesbar: " + env_text(variable.c_str()).value_or("");
    }
    case CURLE_GOT_NOTHING: return "Verbindung ohne Antwort geschlossen";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "Verbindung abgebrochen (" + detail + ")";
    case CURLE_PARTIAL_FILE: return "unvollstaendig uebertragen (" + detail + ")";
    case CURLE_ABORTED_BY_CALLBACK: return "abgebrochen";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return "Adresse unbrauchbar: " + url;
    default: return detail;
  }
}

struct Hop {
  std::string method;
  std::string url;
  bool with_body = false;
};

// One request on a fresh handle, within what is left of the whole exchange's time.
Result<Transfer> run_hop(const Hop& hop, const HttpRequest& request, const HttpPolicy& policy, Millis left) {
  // libcurl keeps pointers to t, including its error buffer, until the handle is cleaned up, so t
  // is declared before curl and destroyed after it.
  Transfer t;
  t.policy = &policy;
  t.stop = &request.stop;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(policy.no_answer_prefix + "HTTP-Client nicht verfuegbar");
  t.handle = curl.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // The list is released before the append because curl_slist_append returns the same head again;
  // resetting to a head still owned would free the list in use.
  for (const auto& header : request.headers) headers.reset(curl_slist_append(headers.release(), header.c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));  // no 100-continue round trip

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would disturb a multi-threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects come back to http_exchange, which checks the target before any request goes there.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name; VERIFYPEER alone checks only the chain.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_authority);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(policy.connect_limit, left).count()));
  const bool unlimited = policy.request_limit.count() == 0;
  // libcurl takes 0 as no time limit, so only an unlimited policy passes it and a remaining time
  // is raised to at least 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, unlimited ? 0L : static_cast<long>(std::max<Millis::rep>(left.count(), 1)));
  if (policy.min_bytes_per_second > 0 && policy.slow_window.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(policy.min_bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.slow_window.count()));
  }
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
  if (hop.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& body = hop.with_body ? request.body : std::string();
    // The size goes first because COPYPOSTFIELDS copies that many bytes; without it the body would
    // end at its first zero byte. The copy is needed because `body` is gone before
    // curl_easy_perform runs.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.cut_at_headers)) return t;
  // Tested before the general handling, because a body cut off by on_body otherwise shows up only
  // as a write error.
  if (t.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(policy.unreadable_prefix + "laenger als " + std::to_string(policy.max_body_bytes) + " Bytes");
  }
  if (request.stop.stop_requested()) return fail(policy.no_answer_prefix + "abgebrochen");
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  // The connect time stays 0 until the TCP connection stands, so a time-out with 0 fell into name
  // lookup or connecting.
  bool timed_out_connecting = code == CURLE_OPERATION_TIMEDOUT && connect_time == 0;
  // The speed floor ends a transfer with the same time-out code. With no limit on the whole
  // request, a time-out after connecting is therefore reported as too slow.
  if (code == CURLE_OPERATION_TIMEDOUT && !timed_out_connecting && unlimited && policy.min_bytes_per_second > 0) {
    return fail(policy.unreadable_prefix + "Uebertragung zu langsam (unter " + std::to_string(policy.min_bytes_per_second) +
                " Bytes/s fuer " + std::to_string(policy.slow_window.count()) + " s)");
  }
  // The text names the policy's whole request limit, not the part of it that was left for this
  // hop.
  Millis limit = timed_out_connecting ? std::min(policy.connect_limit, left) : policy.request_limit;
  std::string detail = describe(code, t, hop.url, limit, !timed_out_connecting);
  // Once the final headers were complete there was an answer, so the failure counts as unreadable
  // and not as unreachable.
  return fail((t.final_headers ? policy.unreadable_prefix : policy.no_answer_prefix) + detail);
}

// Accepts https, and http only with the permission variable. Runs on the first URL only;
// http_exchange holds redirect targets to the policy's own rules.
Status check_address(const std::string& url, const HttpPolicy& policy) {
  auto origin = origin_of(url);
  if (!origin) return fail(policy.no_answer_prefix + "Adresse unbrauchbar: " + url);
  if (origin->scheme == "https") return {};
  if (origin->scheme == "http") {
    if (insecure_transport_permitted()) return {};
    return fail(policy.no_answer_prefix + "unverschluesseltes http:// nur mit TN_ALLOW_INSECURE_RELAY=1 (" + url + ")");
  }
  return fail(policy.no_answer_prefix + "Adresse unbrauchbar: " + url);
}

}  // namespace

Result<HttpReply> http_exchange(const HttpRequest& request, const HttpPolicy& policy) {
  global_init_once();
  if (auto usable = check_address(request.url, policy); !usable) return usable.error();
  // Cannot be empty here, since check_address has already parsed the same URL.
  const Origin origin = *origin_of(request.url);
  const bool unlimited = policy.request_limit.count() == 0;
  const auto deadline = SteadyClock::now() + policy.request_limit;
  Hop hop{request.method, request.url, true};
  for (int redirects = 0;; ++redirects) {
    // A year stands in for no limit so that the connect limit wins the minimum in run_hop, which
    // sets no overall time-out in that case.
    auto left = unlimited ? Millis(std::chrono::hours(24 * 365))
                          : std::chrono::duration_cast<Millis>(deadline - SteadyClock::now());
    if (left.count() <= 0) return fail(policy.no_answer_prefix + "keine Antwort in " + seconds_text(policy.request_limit));
    auto hop_result = run_hop(hop, request, policy, left);
    if (!hop_result) return hop_result.error();
    Transfer& t = *hop_result;
    if (t.status >= 400) return HttpReply{static_cast<std::uint16_t>(t.status), {}};
    // A redirect status without a Location falls through and is returned as an ordinary reply with
    // its body.
    if (is_redirect(t.status) && !t.location.empty()) {
      // With max_redirects 5, five redirects are followed and the sixth fails.
      if (redirects >= policy.max_redirects) return fail(policy.no_answer_prefix + "zu viele Weiterleitungen");
      auto target = resolve_location(hop.url, t.location);
      auto target_origin = target ? origin_of(*target) : std::nullopt;
      if (!target_origin) return fail(policy.no_answer_prefix + "Weiterleitung unbrauchbar: " + t.location);
      if (policy.redirect_to_any_https) {
        if (target_origin->scheme != "https") {
          return fail(policy.no_answer_prefix + "Weiterleitung ohne https abgelehnt (" + target_origin->text() + ")");
        }
      } else if (!(*target_origin == origin)) {
        return fail(policy.no_answer_prefix + "Weiterleitung zu fremdem Ziel abgelehnt (" + target_origin->text() + ")");
      }
      // 307 and 308 repeat the request as it was; the others continue with a GET, as browsers do.
      bool keep = t.status == 307 || t.status == 308;
      // A POST answered with 303 goes on as a GET without a body. Once dropped, the body stays
      // dropped, even if a later hop answers 307.
      hop = Hop{keep ? hop.method : "GET", *target, keep && hop.with_body};
      continue;
    }
    if (policy.body_is_text && !is_valid_utf8(t.body)) return fail(policy.unreadable_prefix + "kein gueltiges UTF-8");
    return HttpReply{static_cast<std::uint16_t>(t.status), std::move(t.body)};
  }
}

HttpPolicy web_service_policy() {
  HttpPolicy policy;
  policy.connect_limit = web_connect_limit;
  policy.request_limit = web_request_limit;
  if (env_is_set("TN_WEB_FRIST_SEK")) {
    auto seconds = std::chrono::seconds(env_positive_int("TN_WEB_FRIST_SEK", web_request_limit.count()));
    policy.request_limit = seconds;
    // The connect limit only shrinks: 5 seconds sets both limits to 5 s, while 60 leaves
    // connecting at 10 s.
    policy.connect_limit = std::min<Millis>(policy.connect_limit, seconds);
  }
  return policy;
}

}  // namespace wl
