// Per-frame cost of the share's processor path and of the camera fitter, beside libswscale doing the same
// size change and colour conversion.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "meetcam/nv12_fit.h"
#include "meetschirm/share_capture.h"

namespace {

wl::Bytes bgra_picture(std::uint32_t w, std::uint32_t h) {
  wl::Bytes bytes(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return bytes;
}

void ShareFrame1080p(benchmark::State& state) {
  const wl::Bytes bgra = bgra_picture(1920, 1080);
  const wl::FrameView view{bgra, 1920, 1080, true};
  wl::Bytes nv12;
  for (auto _ : state) {
    wl::scale_share_picture(view, wl::CropRect{}, {1920, 1080}, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(ShareFrame1080p)->Unit(benchmark::kMillisecond);

void SwscaleBgraToNv12_1080p(benchmark::State& state) {
  const wl::Bytes bgra = bgra_picture(1920, 1080);
  wl::Bytes nv12(1920 * 1080 * 3 / 2);
  SwsContext* context = sws_getContext(1920, 1080, AV_PIX_FMT_BGRA, 1920, 1080, AV_PIX_FMT_NV12, SWS_AREA, nullptr,
                                       nullptr, nullptr);
  const std::uint8_t* source[] = {bgra.data()};
  const int source_stride[] = {1920 * 4};
  std::uint8_t* target[] = {nv12.data(), nv12.data() + 1920 * 1080};
  const int target_stride[] = {1920, 1920};
  for (auto _ : state) {
    sws_scale(context, source, source_stride, 0, 1080, target, target_stride);
    benchmark::DoNotOptimize(nv12.data());
  }
  sws_freeContext(context);
}
BENCHMARK(SwscaleBgraToNv12_1080p)->Unit(benchmark::kMillisecond);

void FitNv12_720pToCamera(benchmark::State& state) {
  wl::Bytes source(1280 * 720 * 3 / 2);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13);
  wl::Bytes out;
  for (auto _ : state) {
    wl::fit_nv12(source, 1280, 720, 640, 360, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(FitNv12_720pToCamera)->Unit(benchmark::kMicrosecond);

void SwscaleNv12_720pToCamera(benchmark::State& state) {
  wl::Bytes source(1280 * 720 * 3 / 2, 100);
  wl::Bytes out(640 * 360 * 3 / 2);
  SwsContext* context =
      sws_getContext(1280, 720, AV_PIX_FMT_NV12, 640, 360, AV_PIX_FMT_NV12, SWS_AREA, nullptr, nullptr, nullptr);
  const std::uint8_t* in[] = {source.data(), source.data() + 1280 * 720};
  const int in_stride[] = {1280, 1280};
  std::uint8_t* target[] = {out.data(), out.data() + 640 * 360};
  const int target_stride[] = {640, 640};
  for (auto _ : state) {
    sws_scale(context, in, in_stride, 0, 720, target, target_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(context);
}
BENCHMARK(SwscaleNv12_720pToCamera)->Unit(benchmark::kMicrosecond);

}  // namespace
