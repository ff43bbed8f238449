#pragma once
// The H.264 pictures of an FLV stream as ffmpeg's flv muxer writes it, cut into access units in Annex B
// form. A video tag carries its length before its payload, so a picture is complete the moment its last
// byte arrives; a raw H.264 or MPEG-TS stream would show the end of a picture only when the next one
// begins, a picture period later.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace wl::bench {

class FlvVideoReader {
 public:
  // Takes the next bytes of the stream and gives the access units they completed (the parameter sets go
  // before every key picture). Fails on a stream that is not FLV or whose video is not H.264.
  Result<std::vector<Bytes>> feed(std::span<const std::uint8_t> bytes);

 private:
  Status read_header();
  Status read_video_tag(std::span<const std::uint8_t> data, std::vector<Bytes>& units);
  Status read_decoder_configuration(std::span<const std::uint8_t> record);

  Bytes pending_;
  std::size_t consumed_ = 0;
  bool header_read_ = false;
  std::size_t nal_length_size_ = 4;
  Bytes parameter_sets_;
};

}  // namespace wl::bench
