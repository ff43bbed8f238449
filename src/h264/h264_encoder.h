#pragma once
// H.264 encoding through libavcodec. Encoders are tried in a fixed order: hardware ones the machine offers,
// then libx264 tuned for zero latency, then libopenh264. A picture leaves the encoder as soon as the codec
// gives it out; nothing is queued here and no call waits.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace wl {

// The bytes of one output packet (an Annex B access unit with start codes) and its key-frame flag.
struct EncodedPacket {
  Bytes bytes;
  bool key_frame = false;
};

// A picture that already lies on the graphics device, as a capture backend hands it out, and that
// device. The encoders available here take pictures from memory only.
class GpuDevice;
struct GpuFrame;

// Remote sessions send Main; meetings send Constrained Baseline (level 3.1 where the picture allows it),
// the profile every WebRTC peer decodes.
enum class H264Profile { main, constrained_baseline };

class H264Encoder {
 public:
  // Hardware candidates first, then software. Sizes are truncated to even numbers; below 32 fails.
  // Neither profile uses B-frames.
  static Result<std::unique_ptr<H264Encoder>> create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                     std::uint32_t bitrate, H264Profile profile = H264Profile::main);
  // Only encoders that take textures of `device`.
  static Result<std::unique_ptr<H264Encoder>> create_gpu(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t fps, std::uint32_t bitrate,
                                                         const GpuDevice* device);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // One NV12 picture of width x height (plane strides = width); extra bytes are ignored.
  Result<std::vector<EncodedPacket>> encode_nv12(std::span<const std::uint8_t> nv12);
  Result<std::vector<EncodedPacket>> encode_texture(const GpuFrame& frame);
  // The next picture is coded as a key frame.
  void force_key_frame();

  const std::string& name() const { return name_; }
  bool hardware() const { return hardware_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t fps() const { return fps_; }
  std::uint64_t frame_index() const { return frame_index_; }

  struct Codec;  // libavcodec state

 private:
  H264Encoder() = default;
  Result<std::vector<EncodedPacket>> feed();

  std::string name_;
  bool hardware_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t fps_ = 0;
  std::uint64_t frame_index_ = 0;
  bool key_frame_next_ = false;
  std::unique_ptr<Codec> codec_;

  friend struct EncoderFactory;
};

// One entry of the encoder order, for the logs and the tests.
struct EncoderCandidate {
  std::string name;
  bool hardware = false;
};
// The candidates this machine's libavcodec knows, in the order they are tried.
std::vector<EncoderCandidate> h264_encoder_candidates();

// Once per process before the first encoder or decoder.
void start_codec_library();

// libavcodec's error text for a return code.
std::string av_error_text(int code);

}  // namespace wl
