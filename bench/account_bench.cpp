// The device-list sync on the loopback contract fake: one sync of 200 devices beside the curl tool
// posting the same body to the same fake, and reading a 200-device reply beside a plain nlohmann parse.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "account/account_sync.h"
#include "account/service_client.h"
#include "support/webservice/fake_web_service.h"

namespace {

using wl::test::FakeWebService;

// Ids run from 300000000 to 300000199, so none repeats. Each tenth device is marked deleted (0,
// 10, ... 190), 20 in all, and the reply check for 200 counts these too.
std::vector<wl::SyncDevice> devices_200() {
  std::vector<wl::SyncDevice> devices;
  for (int i = 0; i < 200; ++i) {
    devices.push_back(wl::SyncDevice{.id = std::to_string(300000000 + i), .name = "Rechner " + std::to_string(i),
                                     .group = "Büro", .note = "Notiz", .last = 1700000000u + i, .count = 3,
                                     .seconds = 600, .at = 1700000000u + i, .deleted = i % 10 == 0});
  }
  return devices;
}

// Shared input for the four benchmarks. Member order matters: `body` is built from `devices`, so
// `devices` must be declared first.
struct Fixture {
  FakeWebService web;
  std::string token;
  std::vector<wl::SyncDevice> devices = devices_200();
  std::string body = wl::sync_request_body(devices);
  std::string reply;
  std::filesystem::path body_file = std::filesystem::temp_directory_path() / "wl_bench_sync_body.json";

  Fixture() {
    ::setenv("TN_ALLOW_INSECURE_RELAY", "1", 1);
    // The token must exist before the post below, which carries it in its query.
    token = web.issue_token("anna");
    // The unnamed stream closes at the end of this statement, so the file is complete before curl
    // reads it.
    std::ofstream(body_file, std::ios::binary) << body;
    // This sync, outside every timed loop, supplies the reply text that the two reading benchmarks
    // parse. If the post fails, `reply` stays empty.
    auto first = wl::post_json(wl::account_api_url(web.relay_url(), "data") + "?token=" + token, body);
    if (first) reply = first->body;
  }
};

// The first benchmark to run builds the fixture before its loop starts, so set-up is not timed.
// The object is never deleted, so the fake and the body file stay usable until the process ends.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_SyncDevices200(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto reply = wl::sync_devices(f.web.relay_url(), f.token, f.devices);
    if (!reply || reply->devices.size() != 200) state.SkipWithError("Sync fehlgeschlagen");
  }
}
BENCHMARK(BM_SyncDevices200)->Unit(benchmark::kMicrosecond);

void BM_CurlToolSameBody(benchmark::State& state) {
  auto& f = fixture();
  // `--data-binary` sends the file's bytes unchanged, and the quotes keep the shell from treating
  // the `?` in the address as a pattern. The wall time includes starting a shell and curl.
  std::string command = "curl -s -o /dev/null -H 'content-type: application/json' --data-binary @" +
                        f.body_file.string() + " '" + wl::account_api_url(f.web.relay_url(), "data") +
                        "?token=" + f.token + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl fehlgeschlagen");
  }
}
BENCHMARK(BM_CurlToolSameBody)->Unit(benchmark::kMicrosecond);

void BM_ReadSyncReply200(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto reply = wl::read_sync_reply(f.reply);
    if (!reply || reply->devices.size() != 200) state.SkipWithError("Antwort unlesbar");
    benchmark::DoNotOptimize(reply);
  }
  // Both reading benchmarks count the bytes of the same reply, so their throughput figures compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.reply.size()));
}
BENCHMARK(BM_ReadSyncReply200)->Unit(benchmark::kMicrosecond);

void BM_PlainNlohmannParse200(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(f.reply);
    // On a non-const object, `[]` inserts null for a missing key and null has size 0, so a reply
    // without the list is reported as well.
    if (value["devices"].size() != 200) state.SkipWithError("Antwort unlesbar");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.reply.size()));
}
BENCHMARK(BM_PlainNlohmannParse200)->Unit(benchmark::kMicrosecond);

}  // namespace
