#include "h264/h264_encoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "datafiles/folders.h"
#include "h264/printf_text.h"
#include "platform/xconnection/x_connection.h"

namespace wl {

namespace {

constexpr std::uint32_t kSmallestSide = 32;
constexpr std::uint32_t kGopSeconds = 4;
// Slices coded in parallel by libx264. Its own choice (1.5 per core) was twice as slow per 1080p picture
// on a busy 15-core machine as 4, and cost half again the CPU time in hand-offs between the threads;
// 4 keep a picture well inside the 60 fps budget with the fewest hand-offs.
constexpr unsigned kX264Threads = 4;

enum class Upload { Nv12, Planar, Vaapi };

struct EncoderChoice {
  const char* name;
  bool hardware;
  Upload upload;
};

// Hardware first, then software; the codec names are the candidates' names in logs and status lines.
constexpr EncoderChoice kCandidates[] = {
    {"h264_vaapi", true, Upload::Vaapi},
    {"h264_nvenc", true, Upload::Nv12},
    {"libx264", false, Upload::Nv12},
    {"libopenh264", false, Upload::Planar},
};

struct ContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferDeleter {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};

}  // namespace

void start_codec_library() {
  // The library's own console chatter is off: every failure reaches the caller as an error text.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct H264Encoder::Codec {
  std::unique_ptr<AVCodecContext, ContextDeleter> context;
  std::unique_ptr<AVFrame, FrameDeleter> frame;      // system-memory picture handed to the codec
  std::unique_ptr<AVFrame, FrameDeleter> hw_frame;   // its upload target for VAAPI
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<AVBufferRef, BufferDeleter> device;
  Upload upload = Upload::Nv12;

  // Without a display node the VAAPI device is an X connection of the library's own; whichever of these
  // lets go of it last closes that connection.
  ~Codec() {
    std::optional<XConnectionLifeLock> lock;
    if (device) lock.emplace();
    packet.reset();
    hw_frame.reset();
    frame.reset();
    context.reset();
    device.reset();
  }
};

namespace {

// Level 3.1 bounds the picture to 3,600 macroblocks and 108,000 of them per second; larger pictures keep
// the level the codec picks.
constexpr std::uint32_t kLevel31 = 31;
constexpr std::uint32_t kLevel31FrameMacroblocks = 3600;
constexpr std::uint32_t kLevel31RateMacroblocks = 108000;

void set_profile(AVCodecContext* c, const char* name, H264Profile profile, std::uint32_t fps) {
  if (profile == H264Profile::main) {
    c->profile = FF_PROFILE_H264_MAIN;
    return;
  }
  c->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
  const std::uint32_t macroblocks = ((static_cast<std::uint32_t>(c->width) + 15) / 16) *
                                    ((static_cast<std::uint32_t>(c->height) + 15) / 16);
  if (macroblocks <= kLevel31FrameMacroblocks && std::uint64_t{macroblocks} * fps <= kLevel31RateMacroblocks) {
    c->level = kLevel31;
  }
  // The wrappers of these two read the profile from their own option; x264 and NVENC mark Baseline as
  // constrained themselves.
  if (std::strcmp(name, "libx264") == 0 || std::strcmp(name, "h264_nvenc") == 0) {
    av_opt_set(c->priv_data, "profile", "baseline", 0);
  }
}

void set_private_options(AVCodecContext* c, const char* name) {
  // Failures of these settings are ignored: a codec build without an option still encodes.
  if (std::strcmp(name, "libx264") == 0) {
    c->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kX264Threads));
    av_opt_set(c->priv_data, "preset", "superfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    // Whole-pixel motion search only: the half-pixel planes it would otherwise keep per reference cost
    // about 16 MiB at 1080p, for about 0.2 dB at this bitrate; screen content moves by whole pixels anyway.
    av_opt_set(c->priv_data, "x264-params", "subme=0", 0);
  } else if (std::strcmp(name, "h264_nvenc") == 0) {
    av_opt_set(c->priv_data, "preset", "p1", 0);
    av_opt_set(c->priv_data, "tune", "ll", 0);
    av_opt_set(c->priv_data, "zerolatency", "1", 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
  } else if (std::strcmp(name, "libopenh264") == 0) {
    av_opt_set(c->priv_data, "allow_skip_frames", "0", 0);
  }
}

Status attach_vaapi(H264Encoder::Codec& codec, AVCodecContext* c) {
  AVBufferRef* device = nullptr;
  int rc = 0;
  {
    XConnectionLifeLock lock;  // the device may open, query and close an X connection
    rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
  }
  if (rc < 0) return fail(printf_text("VAAPI-Geraet: %s", av_error_text(rc).c_str()));
  codec.device.reset(device);
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  if (!frames) return fail("VAAPI-Bildspeicher: kein Speicher");
  auto* info = reinterpret_cast<AVHWFramesContext*>(frames->data);
  info->format = AV_PIX_FMT_VAAPI;
  info->sw_format = AV_PIX_FMT_NV12;
  info->width = c->width;
  info->height = c->height;
  info->initial_pool_size = 4;
  if (int rc = av_hwframe_ctx_init(frames); rc < 0) {
    av_buffer_unref(&frames);
    return fail(printf_text("VAAPI-Bildspeicher: %s", av_error_text(rc).c_str()));
  }
  c->hw_frames_ctx = frames;  // the context owns it now
  return {};
}

Status open_candidate(H264Encoder::Codec& codec, const EncoderChoice& choice, std::uint32_t width,
                      std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate, H264Profile profile) {
  const AVCodec* found = avcodec_find_encoder_by_name(choice.name);
  if (!found) return fail("nicht in dieser libavcodec");
  codec.context.reset(avcodec_alloc_context3(found));
  AVCodecContext* c = codec.context.get();
  if (!c) return fail("avcodec_alloc_context3: kein Speicher");
  const int rate = static_cast<int>(fps == 0 ? 1 : fps);
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->time_base = AVRational{1, rate};
  c->framerate = AVRational{rate, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->bit_rate = bitrate;
  c->gop_size = static_cast<int>(kGopSeconds * (fps == 0 ? 1 : fps));
  c->max_b_frames = 0;
  c->field_order = AV_FIELD_PROGRESSIVE;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  codec.upload = choice.upload;
  c->pix_fmt = choice.upload == Upload::Vaapi    ? AV_PIX_FMT_VAAPI
               : choice.upload == Upload::Planar ? AV_PIX_FMT_YUV420P
                                               : AV_PIX_FMT_NV12;
  if (choice.upload == Upload::Vaapi) {
    if (auto attached = attach_vaapi(codec, c); !attached) return attached;
  }
  set_private_options(c, choice.name);
  set_profile(c, choice.name, profile, fps == 0 ? 1 : fps);
  if (int rc = avcodec_open2(c, found, nullptr); rc < 0) {
    return fail(printf_text("avcodec_open2: %s", av_error_text(rc).c_str()));
  }
  codec.frame.reset(av_frame_alloc());
  codec.packet.reset(av_packet_alloc());
  if (!codec.frame || !codec.packet) return fail("Bildpuffer: kein Speicher");
  AVFrame* f = codec.frame.get();
  f->format = choice.upload == Upload::Planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  f->width = c->width;
  f->height = c->height;
  if (int rc = av_frame_get_buffer(f, 0); rc < 0) {
    return fail(printf_text("av_frame_get_buffer: %s", av_error_text(rc).c_str()));
  }
  if (choice.upload == Upload::Vaapi) {
    codec.hw_frame.reset(av_frame_alloc());
    if (!codec.hw_frame) return fail("Bildpuffer: kein Speicher");
  }
  return {};
}

void copy_plane(const std::uint8_t* source, std::size_t source_stride, std::uint8_t* target, int target_stride,
                std::size_t row_bytes, std::uint32_t rows) {
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::memcpy(target + static_cast<std::size_t>(target_stride) * r, source + source_stride * r, row_bytes);
  }
}

// Fills the codec's picture from an NV12 buffer with strides equal to the width.
Status fill_frame(H264Encoder::Codec& codec, std::span<const std::uint8_t> nv12, std::uint32_t width,
                  std::uint32_t height) {
  AVFrame* f = codec.frame.get();
  if (int rc = av_frame_make_writable(f); rc < 0) {
    return fail(printf_text("av_frame_make_writable: %s", av_error_text(rc).c_str()));
  }
  const std::uint8_t* luma = nv12.data();
  const std::uint8_t* chroma = luma + std::size_t{width} * height;
  copy_plane(luma, width, f->data[0], f->linesize[0], width, height);
  if (codec.upload != Upload::Planar) {
    copy_plane(chroma, width, f->data[1], f->linesize[1], width, height / 2);
    return {};
  }
  for (std::uint32_t r = 0; r < height / 2; ++r) {
    const std::uint8_t* pairs = chroma + std::size_t{r} * width;
    std::uint8_t* u = f->data[1] + static_cast<std::size_t>(f->linesize[1]) * r;
    std::uint8_t* v = f->data[2] + static_cast<std::size_t>(f->linesize[2]) * r;
    for (std::uint32_t k = 0; k < width / 2; ++k) {
      u[k] = pairs[2 * k];
      v[k] = pairs[2 * k + 1];
    }
  }
  return {};
}

}  // namespace

struct EncoderFactory {
  static Result<std::unique_ptr<H264Encoder>> open(const EncoderChoice& choice, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                                   H264Profile profile) {
    auto codec = std::make_unique<H264Encoder::Codec>();
    if (auto opened = open_candidate(*codec, choice, width, height, fps, bitrate, profile); !opened) {
      return opened.error();
    }
    std::unique_ptr<H264Encoder> encoder(new H264Encoder());
    encoder->name_ = choice.name;
    encoder->hardware_ = choice.hardware;
    encoder->width_ = width;
    encoder->height_ = height;
    encoder->fps_ = fps;
    encoder->codec_ = std::move(codec);
    return encoder;
  }
};

std::vector<EncoderCandidate> h264_encoder_candidates() {
  std::vector<EncoderCandidate> list;
  for (const auto& choice : kCandidates) {
    if (avcodec_find_encoder_by_name(choice.name)) list.push_back({choice.name, choice.hardware});
  }
  return list;
}

Result<std::unique_ptr<H264Encoder>> H264Encoder::create(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t fps, std::uint32_t bitrate,
                                                         H264Profile profile) {
  start_codec_library();
  if (width < kSmallestSide || height < kSmallestSide) return fail("Aufloesung zu klein fuer H.264");
  width &= ~1u;
  height &= ~1u;
  for (const bool hardware_pass : {true, false}) {
    for (const auto& choice : kCandidates) {
      if (choice.hardware != hardware_pass || !avcodec_find_encoder_by_name(choice.name)) continue;
      auto encoder = EncoderFactory::open(choice, width, height, fps, bitrate, profile);
      if (encoder) return encoder;
      append_capture_log(printf_text("h264 %s faellt aus: %s", choice.name, encoder.error_text().c_str()));
    }
  }
  return fail("kein H.264 Encoder gefunden");
}

Result<std::unique_ptr<H264Encoder>> H264Encoder::create_gpu(std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t, std::uint32_t, const GpuDevice*) {
  if (width < kSmallestSide || height < kSmallestSide) return fail("Aufloesung zu klein fuer H.264");
  // None of the encoders above reads textures of the capture's graphics device: the direct path has no
  // candidate on this platform.
  return fail("kein H.264 Encoder mit Grafikkarten-Anbindung");
}

H264Encoder::~H264Encoder() = default;

void H264Encoder::force_key_frame() { key_frame_next_ = true; }

Result<std::vector<EncodedPacket>> H264Encoder::encode_texture(const GpuFrame&) {
  return fail("dieser Encoder nimmt keine Texturen");
}

Result<std::vector<EncodedPacket>> H264Encoder::encode_nv12(std::span<const std::uint8_t> nv12) {
  const std::uint64_t needed = std::uint64_t{width_} * height_ * 3 / 2;
  if (nv12.size() < needed) return fail(printf_text("NV12 Puffer zu klein: %zu < %llu", nv12.size(), static_cast<unsigned long long>(needed)));
  if (auto filled = fill_frame(*codec_, nv12, width_, height_); !filled) return filled.error();
  return feed();
}

Result<std::vector<EncodedPacket>> H264Encoder::feed() {
  Codec& codec = *codec_;
  AVFrame* input = codec.frame.get();
  if (codec.upload == Upload::Vaapi) {
    AVFrame* hw = codec.hw_frame.get();
    av_frame_unref(hw);
    if (int rc = av_hwframe_get_buffer(codec.context->hw_frames_ctx, hw, 0); rc < 0) {
      return fail(printf_text("av_hwframe_get_buffer: %s", av_error_text(rc).c_str()));
    }
    if (int rc = av_hwframe_transfer_data(hw, input, 0); rc < 0) {
      return fail(printf_text("av_hwframe_transfer_data: %s", av_error_text(rc).c_str()));
    }
    input = hw;
  }
  input->pts = static_cast<std::int64_t>(frame_index_);
  input->pict_type = key_frame_next_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  input->key_frame = key_frame_next_ ? 1 : 0;
  if (int rc = avcodec_send_frame(codec.context.get(), input); rc < 0) {
    return fail(printf_text("avcodec_send_frame: %s", av_error_text(rc).c_str()));
  }
  key_frame_next_ = false;
  ++frame_index_;
  std::vector<EncodedPacket> packets;
  for (;;) {
    const int rc = avcodec_receive_packet(codec.context.get(), codec.packet.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return fail(printf_text("avcodec_receive_packet: %s", av_error_text(rc).c_str()));
    AVPacket* p = codec.packet.get();
    if (p->size > 0) {
      packets.push_back({Bytes(p->data, p->data + p->size), (p->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(p);
  }
  return packets;
}

}  // namespace wl
