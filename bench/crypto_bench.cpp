// Sealing and opening of session frames (a direct-path fragment and a large picture) and one password proof.
#include <benchmark/benchmark.h>

#include "crypto/handshake.h"
#include "crypto/sealing.h"

namespace {

// Each benchmark fixes its keys and plaintext before the timed loop, and the sealing ones take the
// frame size as their argument. bench_key returns the same key on every call, which lets
// separately built ciphers open each other's frames. Seal is timed alone, open is timed on one
// frame sealed beforehand, and the UDP case times both together. The password case derives the key
// and computes the proof in every pass.
constexpr std::int64_t kFragment = 1200;
constexpr std::int64_t kLargeFrame = 1 << 20;

wl::SessionKey bench_key() {
  wl::SessionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}

void count_bytes(benchmark::State& state, std::int64_t frame_size) {
  // Only plaintext counts, not header or tag. MB/s is decimal: a million passes of 1200 bytes are
  // 1200 MB, which kIsRate divides by the elapsed time.
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(frame_size);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_SessionSeal(benchmark::State& state) {
  wl::SessionCipher cipher(bench_key(), wl::SessionRole::host);
  const wl::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.seal(plaintext));
  count_bytes(state, state.range(0));
}

void BM_SessionOpen(benchmark::State& state) {
  wl::SessionCipher host(bench_key(), wl::SessionRole::host);
  const wl::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  const wl::SessionKey key = bench_key();
  wl::AesGcmKey aes(key.span());
  // Opened through aes_gcm_open so that the counter rule does not reject repeats of the one frame.
  const wl::Bytes frame = host.seal(plaintext);
  wl::AesGcmNonce nonce{};
  // The nonce follows the frame's first byte, and the body starts after the whole header. body is
  // a view, so frame must outlive the loop.
  std::copy_n(frame.begin() + 1, nonce.size(), nonce.begin());
  const std::span<const std::uint8_t> body = std::span(frame).subspan(wl::kSealedHeaderSize);
  for (auto _ : state) {
    auto opened = wl::aes_gcm_open(aes, nonce, body);
    if (!opened.ok()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  count_bytes(state, state.range(0));
}

void BM_UdpSealOpen(benchmark::State& state) {
  wl::UdpCipher host(bench_key(), wl::SessionRole::host);
  wl::UdpCipher viewer(bench_key(), wl::SessionRole::viewer);
  const wl::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    // Each pass opens a newly sealed frame, so viewer never sees the same one twice.
    auto opened = viewer.open(host.seal(plaintext));
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  count_bytes(state, state.range(0));
}

void BM_PasswordProof(benchmark::State& state) {
  const wl::KeyPair viewer = wl::generate_key_pair();
  const wl::KeyPair host = wl::generate_key_pair();
  // Key pairs and salt are made once, outside the measured time.
  const wl::HandshakeSalt salt = wl::generate_salt();
  for (auto _ : state) {
    const wl::PasswordKey key = wl::derive_password_key("k7m2xq9a", salt);
    benchmark::DoNotOptimize(wl::password_proof(key, viewer.public_key, host.public_key, salt));
  }
}

}  // namespace

BENCHMARK(BM_SessionSeal)->Arg(kFragment)->Arg(kLargeFrame);
BENCHMARK(BM_SessionOpen)->Arg(kFragment)->Arg(kLargeFrame);
BENCHMARK(BM_UdpSealOpen)->Arg(kFragment)->Arg(kLargeFrame);
BENCHMARK(BM_PasswordProof)->Unit(benchmark::kMillisecond);
