#pragma once
// H.264 decoding through libavcodec's h264 decoder set up for low delay; each decoded picture is turned
// into RGBA with the program's own colour conversion.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/text.h"

namespace wl {

struct DecodedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class H264Decoder {
 public:
  // `use_aperture`: show the stream's cropped size (its display aperture) when it is plausible.
  static Result<std::unique_ptr<H264Decoder>> create(std::uint32_t width, std::uint32_t height, bool use_aperture);
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Feeds one access unit; a picture (the newest one the codec gave out) is written to `rgba`.
  // None means the codec needs more input; an error leaves the decoder usable.
  Result<std::optional<DecodedSize>> decode(std::span<const std::uint8_t> access_unit, Bytes& rgba);

  const std::string& name() const { return name_; }
  std::uint32_t requested_width() const { return requested_width_; }
  std::uint32_t requested_height() const { return requested_height_; }
  // Geometry of the codec's pictures: coded (padded) size, display size and row stride.
  std::uint32_t frame_width() const { return frame_width_; }
  std::uint32_t frame_height() const { return frame_height_; }
  std::uint32_t display_width() const { return display_width_; }
  std::uint32_t display_height() const { return display_height_; }
  std::uint32_t stride() const { return stride_; }

  struct Codec;

 private:
  H264Decoder() = default;
  Result<DecodedSize> convert_newest(Bytes& rgba);

  std::string name_;
  std::uint32_t requested_width_ = 0;
  std::uint32_t requested_height_ = 0;
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  std::uint32_t display_width_ = 0;
  std::uint32_t display_height_ = 0;
  std::uint32_t stride_ = 0;
  bool use_aperture_ = false;
  std::unique_ptr<Codec> codec_;
};

// The display size rule: a crop (aperture) of at least 16 x 16 that fits the coded picture is shown,
// anything else shows the whole coded picture.
DecodedSize aperture_display_size(std::uint32_t frame_width, std::uint32_t frame_height,
                                  std::uint32_t aperture_width, std::uint32_t aperture_height);

}  // namespace wl
