// Meeting media: sealing and opening access units and Opus frames against plain AES-256-GCM of the same
// bytes (the difference is the NAL walk and the escaping), and the camera packer against libswscale's area
// scaler. `openssl speed -evp aes-256-gcm` runs first in the same process run, for the machine's raw rate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" {
#include <libswscale/swscale.h>
}

#include "meetcam/camera_pack.h"
#include "meete2e/annexb.h"
#include "meete2e/sealed_media.h"

namespace wl {
namespace {

// Derived once from a fixed test secret and then shared, so key derivation does not enter the
// timings after the first call.
const MediaKeys& bench_keys() {
  static const MediaKeys keys = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x5C);
    return *derive_media_keys(secret);
  }();
  return keys;
}

// One slice NAL unit of `size` bytes with an encoder's byte mix: mostly random, escaped, never ending in 0.
Bytes slice_access_unit(std::size_t size, std::uint8_t header) {
  // Seeding with the size gives the same bytes for the same size in every run, which keeps results
  // comparable.
  std::mt19937 random(static_cast<unsigned>(size));
  Bytes raw(size);
  for (auto& b : raw) b = static_cast<std::uint8_t>(random());
  // Needs a `size` of at least 1. The set byte keeps the unit from ending in 0, whatever the
  // generator produced.
  raw.back() = 0x80;
  // Start code and header byte come first and stay unescaped; the payload is appended behind them.
  // The result is `size` + 5 bytes plus whatever escaping adds.
  Bytes au = {0, 0, 0, 1, header};
  append_escaped(raw, 0, au);
  return au;
}

void BM_SealAccessUnit(benchmark::State& state) {
  const Bytes au = slice_access_unit(static_cast<std::size_t>(state.range(0)), 0x65);
  const StreamSalt salt = new_stream_salt();
  // Every call gets a new counter value under the one salt, as successive units of a stream would.
  std::uint32_t counter = 0;
  for (auto _ : state) benchmark::DoNotOptimize(seal_h264_access_unit(bench_keys(), salt, counter++, au));
  // Counts the real length of the unit, with start code, header and escape bytes, not the
  // argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * au.size()));
}

void BM_OpenAccessUnit(benchmark::State& state) {
  // Sealed once before the loop and opened again and again, so only opening is timed. The
  // throughput below counts sealed bytes, which include the sealing overhead.
  const Bytes sealed = *seal_h264_access_unit(bench_keys(), new_stream_salt(), 1,
                                              slice_access_unit(static_cast<std::size_t>(state.range(0)), 0x65));
  for (auto _ : state) benchmark::DoNotOptimize(open_h264_access_unit(bench_keys(), sealed));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sealed.size()));
}

void BM_SealOpusFrame(benchmark::State& state) {
  const Bytes opus(static_cast<std::size_t>(state.range(0)), 0x33);
  const StreamSalt salt = new_stream_salt();
  std::uint32_t counter = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seal_media_frame(bench_keys(), MediaKind::audio, salt, counter++, 0, opus));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * opus.size()));
}

void BM_OpenOpusFrame(benchmark::State& state) {
  // As with access units, one frame is sealed in advance and opened in every iteration.
  const Bytes frame = seal_media_frame(bench_keys(), MediaKind::audio, new_stream_salt(), 1, 0,
                                       Bytes(static_cast<std::size_t>(state.range(0)), 0x33));
  for (auto _ : state) benchmark::DoNotOptimize(open_audio_frame(bench_keys(), frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The same number of bytes through AES-256-GCM with associated data and nothing else.
void BM_PlainAesGcmSeal(benchmark::State& state) {
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x33);
  const Bytes aad(12, 1);
  AesGcmNonce nonce{};
  for (auto _ : state) {
    ++nonce[11];
    benchmark::DoNotOptimize(aes_gcm_seal_aad(*bench_keys().video, nonce, payload, aad));
  }
  // Only the payload is counted; the 12 bytes of associated data are authenticated too but left
  // out of the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

BENCHMARK(BM_SealAccessUnit)->Arg(200 * 1024)->Arg(1200);
BENCHMARK(BM_OpenAccessUnit)->Arg(200 * 1024)->Arg(1200);
BENCHMARK(BM_SealOpusFrame)->Arg(100);
BENCHMARK(BM_OpenOpusFrame)->Arg(100);
// Has each size used by the sealing benchmarks above, 204,800, 1200 and 100 bytes, so every one of
// them has a plain counterpart.
BENCHMARK(BM_PlainAesGcmSeal)->Arg(200 * 1024)->Arg(1200)->Arg(100);

Bytes camera_rgb(int w, int h) {
  Bytes rgb(static_cast<std::size_t>(w) * h * 3);
  // A fixed pattern, the same for both scalers. The product alone would repeat every 256 bytes;
  // the shifted index changes it every 512, so byte 0 is 0 and byte 512 is 1.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  return rgb;
}

void BM_PackCameraFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Bytes rgb = camera_rgb(w, h);
  // Kept outside the loop so that its storage can be reused from one frame to the next.
  Bytes nv12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pack_camera_frame(rgb, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                               640, 360, nv12));
  }
}

void BM_SwsAreaToNv12(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Bytes rgb = camera_rgb(w, h);
  // NV12 takes one byte of brightness per pixel and half as much again for colour: 230,400 +
  // 115,200 = 345,600 bytes.
  Bytes nv12(640 * 360 * 3 / 2);
  // Created before the loop, so the scaler's set-up is not part of the frame time.
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, 640, 360, AV_PIX_FMT_NV12, SWS_AREA, nullptr, nullptr,
                                   nullptr);
  const std::uint8_t* src[1] = {rgb.data()};
  const int src_stride[1] = {w * 3};
  // The colour plane starts right after the 230,400 brightness bytes. It has half the rows, but U
  // and V alternate in them, so its stride is 640 as well.
  std::uint8_t* dst[2] = {nv12.data(), nv12.data() + 640 * 360};
  const int dst_stride[2] = {640, 640};
  for (auto _ : state) sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(sws);
}

BENCHMARK(BM_PackCameraFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwsAreaToNv12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wl

// A main of its own, because the openssl run has to come before the benchmarks.
int main(int argc, char** argv) {
  // The child process writes to the same output, so anything buffered here must go out first to
  // keep the order.
  std::fflush(stdout);
  if (std::system("openssl speed -seconds 1 -evp aes-256-gcm 2>/dev/null | tail -n 3") != 0) {
    std::printf("openssl speed: nicht verfuegbar\n");
  }
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the options it knows; whatever remains is reported and ends the program
  // with 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
