// Video pipeline micro-benchmarks: our colour conversions beside libswscale, the CPU scaler, the tile
// encoder's decisions, and H.264 through our wrappers beside plain libavcodec calls.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <random>

#include "encoder/tile_encoder.h"
#include "h264/codec_selftest.h"
#include "h264/h264_decoder.h"
#include "h264/h264_encoder.h"
#include "h264/nv12.h"

namespace wl {
namespace {

// Times each stage on repeatable input: seeded noise for the colour conversions and the scaler, a
// synthetic desktop for the tiles, generated test pictures for H.264. Where a library counterpart
// exists, both benchmarks get the same input and sizes, so their times can be set side by side.
// The H.264 inputs build on each other: test_pictures converts its pictures once, and test_units
// encodes those once for both decode benchmarks. Without a working encoder that list stays empty
// and the decode benchmarks skip themselves.
Bytes noise(std::size_t n) {
  std::mt19937 gen(7);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// Counts one byte per pixel whatever the format, so the reported byte rate reads as pixels per
// second and compares across conversions. The cast comes first so that the product is computed in
// 64 bits.
void set_size_label(benchmark::State& state, int w, int h) {
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h);
}

void BM_RgbToNv12(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Bytes rgb = noise(std::size_t(w) * h * 3);
  Bytes out;
  for (auto _ : state) {
    rgb_to_nv12(rgb, w, h, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_size_label(state, w, h);
}

void BM_SwsRgbToNv12(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Bytes rgb = noise(std::size_t(w) * h * 3);
  // NV12 takes 1.5 bytes per pixel: at 1920x1080 that is 2073600 bytes of luma and 1036800 of
  // interleaved chroma.
  Bytes out(std::size_t(w) * h * 3 / 2);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
  const std::uint8_t* src[1] = {rgb.data()};
  const int src_stride[1] = {w * 3};
  // The chroma plane starts right after the luma. Its stride is also w, because each of its h / 2
  // rows holds w / 2 pairs of two bytes.
  std::uint8_t* dst[2] = {out.data(), out.data() + std::size_t(w) * h};
  const int dst_stride[2] = {w, w};
  for (auto _ : state) {
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
  set_size_label(state, w, h);
}

void BM_Nv12ToRgba(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Bytes nv12 = noise(std::size_t(w) * h * 3 / 2);
  Bytes out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nv12_to_rgba(nv12, w, h, w, h, out));
  }
  set_size_label(state, w, h);
}

void BM_SwsNv12ToRgba(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Bytes nv12 = noise(std::size_t(w) * h * 3 / 2);
  Bytes out(std::size_t(w) * h * 4);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  const std::uint8_t* src[2] = {nv12.data(), nv12.data() + std::size_t(w) * h};
  const int src_stride[2] = {w, w};
  std::uint8_t* dst[1] = {out.data()};
  const int dst_stride[1] = {w * 4};
  for (auto _ : state) {
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
  set_size_label(state, w, h);
}

BENCHMARK(BM_RgbToNv12)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwsRgbToNv12)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12ToRgba)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwsNv12ToRgba)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

void BM_DownscaleToRgb4kTo1080p(benchmark::State& state) {
  const Bytes bgra = noise(std::size_t(3840) * 2160 * 4);
  Bytes out;
  for (auto _ : state) {
    // Both sides are halved, so four source pixels stand behind each output pixel.
    downscale_to_rgb_into(bgra, 3840, 2160, 1920, 1080, true, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DownscaleToRgb4kTo1080p)->Unit(benchmark::kMillisecond);

// A 1080p screen-like picture: flat areas with some structure.
Bytes screen_picture() {
  Bytes rgb(std::size_t(1920) * 1080 * 3);
  for (std::size_t p = 0; p < std::size_t(1920) * 1080; ++p) {
    const std::size_t x = p % 1920, y = p / 1920;
    // The divisors keep the gradients inside a byte: x / 8 reaches 239 at the right edge and y / 5
    // reaches 215 at the bottom. The blue checkerboard changes every 64 pixels, in step with the
    // grid change_tile uses.
    rgb[3 * p] = static_cast<std::uint8_t>(x / 8);
    rgb[3 * p + 1] = static_cast<std::uint8_t>(y / 5);
    rgb[3 * p + 2] = ((x / 64 + y / 64) % 2) ? 230 : 30;
  }
  return rgb;
}

// Overwrites only the red channel of one 64 x 64 tile. 1080 is not a multiple of 64, so the last
// row, ty 16, is cut to the 56 lines from 1024 to 1079. Columns are not clipped: tx must stay
// below 30, as 30 * 64 is exactly 1920.
void change_tile(Bytes& rgb, std::uint32_t tx, std::uint32_t ty, std::uint8_t value) {
  for (std::uint32_t y = ty * 64; y < std::min(1080u, ty * 64 + 64); ++y)
    for (std::uint32_t x = tx * 64; x < tx * 64 + 64; ++x) rgb[(std::size_t(y) * 1920 + x) * 3] = value;
}

// 0 static, 1 one tile, 2 59 % of the area, 3 97 scattered tiles.
void BM_EncodeTiles(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const Bytes base = screen_picture();
  Bytes changed = base;
  auto tiles_for = [&](std::uint8_t v) {
    Bytes next = base;
    if (kind == 1) change_tile(next, 5, 5, v);
    if (kind == 2) {
      // Full tile rows from the top: 10 of 17 rows = 600 of 1080 pixel rows, about 56-59 % of the area.
      for (std::uint32_t ty = 0; ty < 10; ++ty)
        for (std::uint32_t tx = 0; tx < 30; ++tx) change_tile(next, tx, ty, v);
      // Ten tiles of the eleventh row bring the total to 310 of the grid's 510.
      for (std::uint32_t tx = 0; tx < 10; ++tx) change_tile(next, tx, 10, v);
    }
    if (kind == 3) {
      std::uint32_t placed = 0;
      // Every second tile of every second row, 15 per row: six full rows give 90, and the seventh,
      // ty 12, stops after 7 more. The inner loop counts placed in its step, so both conditions
      // see it.
      for (std::uint32_t ty = 0; ty < 17 && placed < 97; ty += 2)
        for (std::uint32_t tx = 0; tx < 30 && placed < 97; tx += 2, ++placed) change_tile(next, tx, ty, v);
    }
    return next;
  };
  // The two pictures differ only in the value written to the chosen tiles; for kind 0 they are
  // equal.
  const Bytes a = tiles_for(10), b = tiles_for(200);
  TileState tiles;
  tiles.whole_quality = 68;
  tiles.tile_quality = 78;
  (void)encode_tiles(tiles, a, 1920, 1080);
  bool flip = false;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // The encoder state has already seen a, so the first pass gets b and later ones alternate.
    // Each pass therefore differs from the picture before it in just the chosen tiles, while kind
    // 0 repeats a.
    const Bytes& next = kind == 0 ? a : (flip ? a : b);
    flip = !flip;
    TileEncodeResult result = encode_tiles(tiles, next, 1920, 1080);
    bytes += result.bytes;
    benchmark::DoNotOptimize(result.count);
  }
  static const char* names[] = {"static", "one tile", "59% changed", "97 scattered"};
  state.SetLabel(names[kind]);
  state.counters["KB/picture"] = benchmark::Counter(double(bytes) / 1024.0 / double(state.iterations()));
}
BENCHMARK(BM_EncodeTiles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// 30 NV12 test pictures of 1080p, made once.
const std::vector<Bytes>& test_pictures() {
  // Initialised on first use and kept until the process ends; 30 pictures of 3110400 bytes hold
  // about 93 MB.
  static const std::vector<Bytes> pictures = [] {
    std::vector<Bytes> list;
    Bytes rgb, nv12;
    for (std::uint32_t n = 0; n < 30; ++n) {
      build_test_picture(n, rgb);
      rgb_to_nv12(rgb, 1920, 1080, nv12);
      list.push_back(nv12);
    }
    return list;
  }();
  return pictures;
}

void BM_H264EncodeOurs(benchmark::State& state) {
  auto encoder = H264Encoder::create(1920, 1080, 60, 12'000'000);
  if (!encoder) {
    state.SkipWithError(encoder.error_text().c_str());
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    // The pictures repeat after 30, and one encoder runs through all iterations, so its prediction
    // and rate control carry over from pass to pass.
    auto packets = (*encoder)->encode_nv12(test_pictures()[n++ % 30]);
    benchmark::DoNotOptimize(packets);
  }
  state.SetLabel((*encoder)->name());
}
BENCHMARK(BM_H264EncodeOurs)->Unit(benchmark::kMillisecond);

AVCodecContext* plain_x264() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  // Allocating with the codec also creates its private options, which the preset and tune calls
  // below write to. They have to be set before the codec is opened.
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = 1920;
  c->height = 1080;
  // One tick is one frame at 60 per second, so the caller can use a plain frame counter as pts.
  c->time_base = {1, 60};
  c->framerate = {60, 1};
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->bit_rate = 12'000'000;
  c->gop_size = 240;
  c->max_b_frames = 0;
  av_opt_set(c->priv_data, "preset", "superfast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  // avcodec_free_context also sets c to null, so a failed open returns null and the caller skips
  // the benchmark.
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

void BM_H264EncodePlainLibx264(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  AVCodecContext* c = plain_x264();
  if (!c) {
    state.SkipWithError("libx264 fehlt");
    return;
  }
  AVFrame* frame = av_frame_alloc();
  // Format and size must be set before av_frame_get_buffer, which derives the plane layout from
  // them.
  frame->format = AV_PIX_FMT_NV12;
  frame->width = 1920;
  frame->height = 1080;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  std::int64_t pts = 0;
  for (auto _ : state) {
    const Bytes& nv12 = test_pictures()[pts % 30];
    // The encoder may still hold a reference to the frame's buffer from the previous send; this
    // gives the frame a buffer of its own before it is overwritten.
    av_frame_make_writable(frame);
    // Copied row by row because the frame's linesize may be padded beyond 1920.
    av_image_copy_plane(frame->data[0], frame->linesize[0], nv12.data(), 1920, 1920, 1080);
    av_image_copy_plane(frame->data[1], frame->linesize[1], nv12.data() + 1920 * 1080, 1920, 1920, 540);
    frame->pts = pts++;
    // Packets are drained after every send, as an encoder with a full output queue would refuse
    // the next frame.
    avcodec_send_frame(c, frame);
    while (avcodec_receive_packet(c, packet) == 0) av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
}
BENCHMARK(BM_H264EncodePlainLibx264)->Unit(benchmark::kMillisecond);

// 30 encoded 1080p access units, made once.
const std::vector<Bytes>& test_units() {
  static const std::vector<Bytes> units = [] {
    std::vector<Bytes> list;
    auto encoder = H264Encoder::create(1920, 1080, 60, 12'000'000);
    // An empty list is the sign of failure that the decode benchmarks check for.
    if (!encoder) return list;
    for (const Bytes& picture : test_pictures()) {
      auto packets = (*encoder)->encode_nv12(picture);
      // A picture that fails to encode adds nothing, and one that yields several packets adds
      // several, so users of the list go by its size.
      if (packets)
        for (auto& p : *packets) list.push_back(std::move(p.bytes));
    }
    return list;
  }();
  return units;
}

// Decodes the 30 units (one key frame, then P pictures) per iteration, to RGBA.
void BM_H264DecodeOurs(benchmark::State& state) {
  const auto& units = test_units();
  if (units.empty()) {
    state.SkipWithError("kein Encoder");
    return;
  }
  Bytes rgba;
  for (auto _ : state) {
    // A new decoder per pass starts at the key frame without reference pictures from the previous
    // pass. Creating it is part of the measured time, as it is in the plain version below.
    auto decoder = H264Decoder::create(1920, 1080, false);
    for (const Bytes& unit : units) benchmark::DoNotOptimize((*decoder)->decode(unit, rgba));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}
BENCHMARK(BM_H264DecodeOurs)->Unit(benchmark::kMillisecond);

// The same with plain libavcodec calls, with libswscale making the RGBA picture.
void BM_H264DecodePlainLibavcodec(benchmark::State& state) {
  const auto& units = test_units();
  if (units.empty()) {
    state.SkipWithError("kein Encoder");
    return;
  }
  Bytes rgba(std::size_t(1920) * 1080 * 4);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Low delay and slice threading avoid the frames of delay that frame threading would add. The
    // decoder is not flushed after the last unit, so a picture still held back would not be
    // converted.
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    avcodec_open2(c, codec, nullptr);
    SwsContext* sws = nullptr;
    for (const Bytes& unit : units) {
      // The packet borrows the unit's bytes without a buffer reference, so units keeps ownership.
      // The const_cast is needed because AVPacket has only a non-const pointer.
      packet->data = const_cast<std::uint8_t*>(unit.data());
      packet->size = static_cast<int>(unit.size());
      avcodec_send_packet(c, packet);
      while (avcodec_receive_frame(c, frame) == 0) {
        // The pixel format is known only once a picture has been decoded. Later pictures reuse the
        // context as long as size and format stay the same.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
        std::uint8_t* dst[1] = {rgba.data()};
        const int dst_stride[1] = {1920 * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
        av_frame_unref(frame);
      }
    }
    sws_freeContext(sws);
    avcodec_free_context(&c);
  }
  // Drops the borrowed pointer; the bytes belong to units.
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * units.size()));
}
BENCHMARK(BM_H264DecodePlainLibavcodec)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wl
