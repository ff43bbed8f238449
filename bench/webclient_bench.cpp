// The web-service client on the loopback fake: one presence cycle over 200 IDs, and post_json beside a
// bare libcurl POST of the same body (both a handle and a connection per call).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "account/service_client.h"
#include "presence/presence.h"
#include "support/webservice/fake_web_service.h"

namespace {

using wl::test::FakeWebService;

// Sets up one fake web service on the first call and shares it between the benchmarks; it is never
// deleted, so it lasts until the process ends. It reports hosts as online for the presence cycle
// and echoes request bodies for the two POST benchmarks, which compare each reply with kBody.
FakeWebService& service() {
  static FakeWebService* web = [] {
    ::setenv("TN_ALLOW_INSECURE_RELAY", "1", 1);
    auto* created = new FakeWebService();
    created->set_online_source([] {
      std::map<std::string, std::string> hosts;
      // The step of 2 puts only even numbers online, so 100 of the 200 queried IDs are found.
      for (int i = 0; i < 200; i += 2) hosts[std::to_string(300000000 + i)] = "Rechner " + std::to_string(i);
      return hosts;
    });
    created->add_handler(created->path("/echo"), [](const wl::test::WebRequest& request) {
      return wl::test::WebReply::json(200, request.body);
    });
    return created;
  }();
  return *web;
}

// The raw string ends inside the open "pad" value, and the last piece closes it, which makes 560
// bytes of valid JSON.
const std::string kBody = R"({"username":"anna","password":"geheim","pad":")" + std::string(512, 'x') + "\"}";

void BM_PresenceCycle200Ids(benchmark::State& state) {
  wl::PresenceState presence(service().relay_url());
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(std::to_string(300000000 + i));
  wl::set_presence_ids(presence, ids);
  for (auto _ : state) wl::presence_cycle(presence);
  // ids[198] is 300000198, an even number and therefore online, so a missing or offline entry
  // means that no usable answer arrived.
  if (!wl::presence_of(presence, ids[198]) || !wl::presence_of(presence, ids[198])->online) state.SkipWithError("keine Antwort");
}
BENCHMARK(BM_PresenceCycle200Ids)->Unit(benchmark::kMicrosecond);

void BM_PostJson(benchmark::State& state) {
  const std::string url = service().url("/echo");
  for (auto _ : state) {
    auto reply = wl::post_json(url, kBody);
    if (!reply || reply->body != kBody) state.SkipWithError("post_json fehlgeschlagen");
  }
}
BENCHMARK(BM_PostJson)->Unit(benchmark::kMicrosecond);

// libcurl may deliver one reply in several pieces, hence the append. Returning any other count
// than the one received would abort the transfer.
size_t keep_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareCurlPost(benchmark::State& state) {
  const std::string url = service().url("/echo");
  for (auto _ : state) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // This option also turns the request into a POST. libcurl keeps the pointer without copying,
    // which works because kBody outlives the call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK || body != kBody) state.SkipWithError("curl fehlgeschlagen");
    // The handle refers to this list during the transfer, so it can be freed only after
    // curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMicrosecond);

}  // namespace
