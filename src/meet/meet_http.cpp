/*
 * Runs one blocking request per call on a fresh libcurl handle and turns the outcome into a
 * status, a body and an error text. Both public calls end in perform; a null body pointer makes it
 * a GET, anything else a JSON POST. While curl_easy_perform runs, collect gathers the reply into a
 * local record, which perform then judges. Calls share nothing but the one-time library set-up.
 */
#include "meet/meet_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/env.h"

namespace wl {
namespace {

struct Collected {
  std::string body;
  bool too_large = false;
};

// Tests the size before appending, so the body can never pass the cap: 1,048,576 bytes in total
// are accepted, one more is refused and the whole chunk is left out. The flag is what later tells
// this stop from other write errors.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* collected = static_cast<Collected*>(target);
  std::size_t bytes = size * count;
  if (collected->body.size() + bytes > kLargestApiBody) {
    collected->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  collected->body.append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

MeetHttpAnswer perform(const std::string& url, const std::string* post_body, const MeetHttpLimits& limits) {
  static std::once_flag global_init;
  // curl_global_init has to come before the first handle, and worker threads may get here at the
  // same time.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return MeetHttpAnswer{0, {}, "HTTP-Client nicht verfuegbar"};
  Collected collected;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
  // Keeps curl from using signals for its time limits, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  auto extra_ca = env_text("TN_MEET_CA");
  if (extra_ca && !extra_ca->empty()) curl_easy_setopt(c, CURLOPT_CAINFO, extra_ca->c_str());
  if (post_body) {
    headers.reset(curl_slist_append(nullptr, "content-type: application/json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps only this pointer, so the caller's string has to live until the transfer ends.
    // The explicit size below spares curl from looking for a terminating zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  CURLcode code = curl_easy_perform(c);
  MeetHttpAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  // Checked first, because an oversized reply also ends with a curl error code and would otherwise
  // get the generic write-error text. Status and body are filled in even on failure: a 404 gives
  // status 404, the server's body and "HTTP-Status 404".
  if (collected.too_large) {
    answer.error = "Antwort groesser als 1 MiB";
  } else if (code != CURLE_OK) {
    answer.error = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  } else if (answer.status >= 400) {
    answer.error = "HTTP-Status " + std::to_string(answer.status);
  }
  answer.body = std::move(collected.body);
  return answer;
}

}  // namespace

MeetHttpAnswer meet_http_get(const std::string& url, const MeetHttpLimits& limits) {
  return perform(url, nullptr, limits);
}

MeetHttpAnswer meet_http_post_json(const std::string& url, const std::string& body, const MeetHttpLimits& limits) {
  return perform(url, &body, limits);
}

}  // namespace wl
