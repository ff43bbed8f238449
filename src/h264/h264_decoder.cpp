/*
 * Decodes H.264 access units through libavcodec into RGBA pictures. create opens the codec, decode
 * feeds it one unit and collects what is ready, and convert_newest turns the latest picture into
 * RGBA and refreshes the reported geometry. The codec context, frames and packet live in Codec and
 * are reused by each call, so calls on one decoder must not overlap.
 */
#include "h264/h264_decoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "datafiles/folders.h"
#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "h264/printf_text.h"

namespace wl {

namespace {
constexpr std::uint32_t kSmallestAperture = 16;
constexpr const char* kDecoderName = "h264";
}  // namespace

// Owns the libavcodec objects. The free functions accept null, so a Codec whose setup stopped
// halfway is released by the same destructor.
struct H264Decoder::Codec {
  AVCodecContext* context = nullptr;
  AVFrame* received = nullptr;
  AVFrame* newest = nullptr;  // the newest picture the codec gave out, kept between calls
  AVPacket* packet = nullptr;
  ~Codec() {
    av_packet_free(&packet);
    av_frame_free(&newest);
    av_frame_free(&received);
    avcodec_free_context(&context);
  }
};

// Uses the visible size if it is plausible, else the whole frame. A 1920x1088 frame with a
// 1920x1080 aperture gives 1920x1080; an aperture 8 wide, or wider than the frame, gives
// 1920x1088.
DecodedSize aperture_display_size(std::uint32_t frame_width, std::uint32_t frame_height,
                                  std::uint32_t aperture_width, std::uint32_t aperture_height) {
  if (aperture_width >= kSmallestAperture && aperture_height >= kSmallestAperture &&
      aperture_width <= frame_width && aperture_height <= frame_height) {
    return {aperture_width, aperture_height};
  }
  return {frame_width, frame_height};
}

Result<std::unique_ptr<H264Decoder>> H264Decoder::create(std::uint32_t width, std::uint32_t height,
                                                         bool use_aperture) {
  start_codec_library();
  std::unique_ptr<H264Decoder> decoder(new H264Decoder());
  decoder->name_ = kDecoderName;
  // Until the first picture arrives, the reported sizes are simply the requested ones;
  // convert_newest replaces them.
  decoder->requested_width_ = decoder->frame_width_ = decoder->display_width_ = decoder->stride_ = width;
  decoder->requested_height_ = decoder->frame_height_ = decoder->display_height_ = height;
  decoder->use_aperture_ = use_aperture;
  // Collects each setup failure in one place, so the exact reason goes to the log while the caller
  // gets one general message.
  auto opened = [&]() -> Status {
    const AVCodec* found = avcodec_find_decoder_by_name(kDecoderName);
    if (!found) return fail("nicht in dieser libavcodec");
    auto codec = std::make_unique<Codec>();
    codec->context = avcodec_alloc_context3(found);
    codec->received = av_frame_alloc();
    codec->newest = av_frame_alloc();
    codec->packet = av_packet_alloc();
    if (!codec->context || !codec->received || !codec->newest || !codec->packet) return fail("kein Speicher");
    AVCodecContext* c = codec->context;
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    // Asks the codec to hand out pictures without holding them back for reordering.
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Slice threads add no delay; frame threads would hold pictures back.
    c->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose the number of threads.
    c->thread_count = 0;
    if (int rc = avcodec_open2(c, found, nullptr); rc < 0) {
      return fail(printf_text("avcodec_open2: %s", av_error_text(rc).c_str()));
    }
    // Handed over only once open, so a decoder returned to the caller has a working context.
    decoder->codec_ = std::move(codec);
    return {};
  }();
  if (!opened) {
    append_capture_log(printf_text("h264 decoder %s: %s", kDecoderName, opened.error_text().c_str()));
    return fail("kein H.264 Decoder gefunden");
  }
  append_capture_log(printf_text("h264 decoder: %s %ux%u", kDecoderName, width, height));
  return decoder;
}

// Defined here because deleting a Codec needs its full definition, which this file holds.
H264Decoder::~H264Decoder() = default;

Result<std::optional<DecodedSize>> H264Decoder::decode(std::span<const std::uint8_t> access_unit, Bytes& rgba) {
  Codec& codec = *codec_;
  AVPacket* packet = codec.packet;
  // The packet only borrows the caller's bytes. libavcodec does not write to them, and it copies
  // the data of a packet without its own reference-counted buffer, so the pointer can be cleared
  // right after sending.
  packet->data = const_cast<std::uint8_t*>(access_unit.data());
  packet->size = static_cast<int>(access_unit.size());
  const int sent = avcodec_send_packet(codec.context, packet);
  packet->data = nullptr;
  packet->size = 0;
  // A full decoder drops this unit and still gives out what it has.
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    return fail(printf_text("avcodec_send_packet: %s", av_error_text(sent).c_str()));
  }
  bool picture = false;
  // Drains the codec until it wants more input. If several pictures are ready, each replaces the
  // one before, and only the last is converted.
  for (;;) {
    const int rc = avcodec_receive_frame(codec.context, codec.received);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return fail(printf_text("avcodec_receive_frame: %s", av_error_text(rc).c_str()));
    // av_frame_move_ref overwrites its target without releasing it, so the previous picture must
    // be dropped first or its buffers would leak.
    av_frame_unref(codec.newest);
    av_frame_move_ref(codec.newest, codec.received);
    picture = true;
  }
  // No picture is a normal outcome: the result is empty and rgba stays as it was.
  if (!picture) return std::optional<DecodedSize>{};
  auto size = convert_newest(rgba);
  if (!size) return size.error();
  return std::optional<DecodedSize>{*size};
}

Result<DecodedSize> H264Decoder::convert_newest(Bytes& rgba) {
  const AVFrame* f = codec_->newest;
  const AVCodecContext* c = codec_->context;
  const auto visible_width = static_cast<std::uint32_t>(std::max(f->width, 0));
  const auto visible_height = static_cast<std::uint32_t>(std::max(f->height, 0));
  // The coded size can exceed the visible one, as H.264 codes in blocks of 16: 1080 lines are
  // stored as 1088.
  frame_width_ = static_cast<std::uint32_t>(std::max(c->coded_width, f->width));
  frame_height_ = static_cast<std::uint32_t>(std::max(c->coded_height, f->height));
  stride_ = static_cast<std::uint32_t>(std::max(f->linesize[0], 0));
  // Without the aperture option the display size stays at what create was given, and the minimum
  // below limits it to the real picture.
  if (use_aperture_) {
    const DecodedSize shown = aperture_display_size(frame_width_, frame_height_, visible_width, visible_height);
    display_width_ = shown.width;
    display_height_ = shown.height;
  }
  // Never more than the codec's valid picture, whatever was asked for.
  const std::uint32_t width = std::min({display_width_, frame_width_, visible_width});
  const std::uint32_t height = std::min({display_height_, frame_height_, visible_height});
  PlanarYuv planes{f->data[0], f->data[1], f->data[2], static_cast<std::size_t>(f->linesize[0]),
                   static_cast<std::size_t>(f->linesize[1]), false};
  switch (f->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      break;
    case AV_PIX_FMT_NV12:
      // NV12 stores U and V alternating in one plane, so V begins one byte after U and both share
      // the same line length.
      planes.v = f->data[1] + 1;
      planes.interleaved = true;
      break;
    default: {
      const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format));
      return fail(printf_text("Bildformat %s nicht unterstuetzt", format ? format : "?"));
    }
  }
  // Tested before the conversion, which reads through these pointers. A size of zero also ends
  // here, including a negative one raised to zero above.
  if (!planes.y || !planes.u || width == 0 || height == 0) return fail("NV12 Bild unvollstaendig");
  planar_yuv_to_rgba(planes, width, height, rgba);
  // Reports the size actually written to rgba, which can be smaller than the display size.
  return DecodedSize{width, height};
}

}  // namespace wl
