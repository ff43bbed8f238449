// The friends book at its limits (500 friends, 200 requests): one sync of the relay's answer beside a
// plain nlohmann parse of the same bytes, load and save of the book file, and the peak memory of one
// call that takes a reply just under the 4 MiB cap from the loopback fake. Runs in its own data folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "freunde/friends_state.h"
#include "freunde/relay_service.h"
#include "support/webservice/fake_web_service.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct BenchFolder {
  fs::path root;
  BenchFolder() {
    char pattern[] = "/tmp/wl_bench_friends_XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("TN_CONFIG", root.c_str(), 1);
    ::setenv("TN_ALLOW_INSECURE_RELAY", "1", 1);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

const std::string& full_answer() {
  static const std::string text = [] {
    json answer = {{"ok", true}, {"tnid", "123 456 789"}, {"konto", "anna"}, {"freunde", json::array()},
                   {"eingehend", json::array()}, {"ausgehend", json::array()}, {"blockiert", json::array()}};
    for (int i = 0; i < 500; ++i) {
      std::string id = std::to_string(100000000 + i * 7919);
      answer["freunde"].push_back({{"tnid", id}, {"name", "Freund " + std::to_string(i)}, {"seit", 1700000000 + i},
                                   {"online", i % 3 == 0}, {"gesehen", 1700000000000LL + i}, {"person", "p" + id},
                                   {"handle", "h" + id}, {"quelle", "relay"},
                                   {"geraete", {{{"tnid", id}, {"label", "Laptop"}, {"online", false}, {"gesehen", 0}}}}});
    }
    for (int i = 0; i < 200; ++i) {
      answer[i < 100 ? "eingehend" : "ausgehend"].push_back(
          {{"tnid", std::to_string(200000000 + i)}, {"name", "Anfrage " + std::to_string(i)}, {"wann", 1700000000},
           {"richtung", i < 100 ? "eingehend" : "ausgehend"}, {"nachricht", "Hallo, ich bin es"}});
    }
    return answer.dump();
  }();
  return text;
}

std::unique_ptr<wl::FriendsState> state_answering(const std::string& text) {
  folder();
  wl::FriendsSetup setup;
  setup.relay_address = "wss://relay.invalid/ws";
  setup.device_credential = std::string(64, 'a');
  setup.device_name = "Bench";
  setup.post = [&text](std::string_view, std::string_view, json) -> wl::Result<json> { return json::parse(text); };
  return std::make_unique<wl::FriendsState>(setup);
}

// Parse as the client does, read the Stand, build, compare (the book is unchanged after the first).
void BM_SyncFullAnswer(benchmark::State& st) {
  auto state = state_answering(full_answer());
  state->sync();
  for (auto _ : st) state->sync();
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * full_answer().size()));
  st.counters["freunde"] = static_cast<double>(state->book().freunde.size());
}
BENCHMARK(BM_SyncFullAnswer);

void BM_NlohmannParseOnly(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(json::parse(full_answer()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * full_answer().size()));
}
BENCHMARK(BM_NlohmannParseOnly);

wl::Buch full_book() {
  auto state = state_answering(full_answer());
  state->sync();
  return state->book();
}

void BM_SaveFullBook(benchmark::State& st) {
  const wl::Buch book = full_book();
  for (auto _ : st) book.save();
  st.counters["bytes"] = static_cast<double>(fs::file_size(wl::friends_path()));
}
BENCHMARK(BM_SaveFullBook);

void BM_LoadFullBook(benchmark::State& st) {
  full_book().save();
  for (auto _ : st) benchmark::DoNotOptimize(wl::Buch::load());
}
BENCHMARK(BM_LoadFullBook);

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One call taking a reply of 4 MiB less a little: the body, its parse and the Stand read at once.
void BM_PeakMemoryOfAFourMebibyteReply(benchmark::State& st) {
  folder();
  wl::test::FakeWebService web;
  std::string big = R"({"ok":true,"konto":")" + std::string(wl::kMaxFriendsReplyBytes - 64, 'k') + "\"}";
  const long before = peak_rss_kib();
  for (auto _ : st) {
    web.script(web.path("/freunde/stand"), wl::test::WebReply::json(200, big));
    auto reply = wl::relay_friends_post(web.relay_url(), "stand", wl::friends_auth_body("s", "", "n"));
    if (!reply) st.SkipWithError(reply.error_text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  st.counters["rss_peak_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  st.counters["rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_PeakMemoryOfAFourMebibyteReply)->Iterations(5);

}  // namespace
