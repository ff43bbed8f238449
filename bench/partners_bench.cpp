// The address book with 200 entries: load and save beside nlohmann's bare parse and dump(2) + write, and
// sealing of a stored password beside AES-GCM alone. Runs in a temporary data folder of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "crypto/sealing.h"
#include "partners/book.h"
#include "partners/secret.h"

namespace {

namespace fs = std::filesystem;

// Points the data folder and the registry at a fresh temporary folder for the whole run.
struct BenchFolder {
  fs::path root;
  BenchFolder() {
    // An array and not a string literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/wl_bench_partners_XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("TN_CONFIG", root.c_str(), 1);
    ::setenv("TN_REGISTRY_DIR", (root / "registry").c_str(), 1);
    // The same 64 characters go into partners_key_for in the benchmarks below.
    std::ofstream(root / "identity.txt") << std::string(64, 'a');
  }
  ~BenchFolder() {
    // With an error code remove_all reports a failure there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call and removed at program exit. Benchmarks that use the data folder call
// this first, since it is what sets the two environment variables.
const BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

wl::Book book_of_200() {
  wl::Book book;
  for (int i = 0; i < 200; ++i) {
    wl::Partner p;
    // Distinct nine-digit numbers, from 100000000 up to 101575881 for the last entry.
    p.id = std::to_string(100000000 + i * 7919);
    p.name = "Rechner " + std::to_string(i);
    // Every third entry, beginning with the first, has no group: 67 without and 133 with one.
    p.group = i % 3 ? "B\xC3\xBCro" : "";
    p.note = "Notiz";
    p.last = 1700000000 + i;
    p.count = static_cast<std::uint32_t>(i);
    p.seconds = 3600ull * i;
    p.at = 1700000000 + i;
    p.secret = std::string(2 * (28 + 8), 'a');
    book.entries.push_back(std::move(p));
  }
  return book;
}

void BM_BookLoad200(benchmark::State& state) {
  folder();
  // Saved once outside the loop, so only the loading is timed.
  book_of_200().save();
  for (auto _ : state) benchmark::DoNotOptimize(wl::Book::load());
}

void BM_NlohmannReadParse200(benchmark::State& state) {
  const fs::path path = folder().root / "bare.json";
  // The same text the book would store. The stream is a temporary and closes at the end of this
  // statement, so the file is complete before the first read.
  std::ofstream(path, std::ios::binary) << wl::book_file_text(book_of_200());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(*wl::read_file(path)));
}

void BM_BookSave200(benchmark::State& state) {
  folder();
  const wl::Book book = book_of_200();
  for (auto _ : state) book.save();
}

void BM_NlohmannDumpWrite200(benchmark::State& state) {
  const fs::path path = folder().root / "bare.json";
  // ordered_json keeps the keys in file order, where plain json would sort them; parsing stays
  // outside the timed loop.
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(wl::book_file_text(book_of_200()));
  for (auto _ : state) {
    if (!wl::write_file_atomic(path, value.dump(2))) state.SkipWithError("write failed");
  }
}

void BM_SealOpenPartnerSecret(benchmark::State& state) {
  folder();
  for (auto _ : state) {
    auto sealed = wl::seal_partner_secret("geheim12");
    auto opened = wl::open_partner_secret(*sealed);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}

void BM_SealOpenUnderKey(benchmark::State& state) {
  // The key is made once before the loop, so this measures sealing and opening without deriving
  // it.
  auto key = wl::partners_key_for(std::string(64, 'a'));
  for (auto _ : state) {
    auto sealed = wl::seal_secret_under(*key, "geheim12");
    auto opened = wl::open_secret_under(*key, *sealed);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}

void BM_AesGcmAlone(benchmark::State& state) {
  auto key = wl::partners_key_for(std::string(64, 'a'));
  const std::string plain = "geheim12";
  for (auto _ : state) {
    // Built in every iteration, so setting up the cipher for the key is part of the figure.
    wl::AesGcmKey aes(key->span());
    wl::AesGcmNonce nonce{};
    auto sealed = wl::aes_gcm_seal(aes, nonce, wl::as_bytes_view(plain));
    auto opened = wl::aes_gcm_open(aes, nonce, *sealed);
    benchmark::DoNotOptimize(opened);
  }
}

}  // namespace

BENCHMARK(BM_BookLoad200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannReadParse200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BookSave200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDumpWrite200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealOpenPartnerSecret)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealOpenUnderKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesGcmAlone)->Unit(benchmark::kMicrosecond);
