// The FLV reader cuts ffmpeg's H.264 stream into access units that the program's decoder takes one by one.
#include "session/flv_video.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "h264/h264_decoder.h"

namespace wl::bench {
namespace {

constexpr int kPictures = 24;
constexpr int kKeyDistance = 10;

// A short libx264 stream in FLV as the reference pipeline writes it, from ffmpeg's own test picture.
Bytes ffmpeg_flv() {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -frames:v " +
      std::to_string(kPictures) + " -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -g " +
      std::to_string(kKeyDistance) + " -bf 0 -flvflags no_duration_filesize -f flv pipe:1 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  Bytes out;
  std::array<std::uint8_t, 4096> chunk{};
  while (pipe) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe);
    if (n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  const int status = pipe ? ::pclose(pipe) : -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return out;
}

std::vector<Bytes> read_in_chunks(std::span<const std::uint8_t> stream, std::size_t chunk_size) {
  FlvVideoReader reader;
  std::vector<Bytes> units;
  for (std::size_t at = 0; at < stream.size(); at += chunk_size) {
    auto more = reader.feed(stream.subspan(at, std::min(chunk_size, stream.size() - at)));
    EXPECT_TRUE(more.ok()) << (more ? "" : more.error_text());
    if (!more) return units;
    for (auto& unit : *more) units.push_back(std::move(unit));
  }
  return units;
}

int nal_type_after_start_code(const Bytes& unit) {
  if (unit.size() < 5 || unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1) return -1;
  return unit[4] & 0x1f;
}

TEST(FlvVideoReader, EveryPictureOfTheStreamDecodesFromItsOwnAccessUnit) {
  const Bytes stream = ffmpeg_flv();
  ASSERT_FALSE(stream.empty());
  const std::vector<Bytes> units = read_in_chunks(stream, stream.size());
  ASSERT_EQ(units.size(), static_cast<std::size_t>(kPictures));
  auto decoder = H264Decoder::create(320, 240, false);
  ASSERT_TRUE(decoder.ok()) << decoder.error_text();
  Bytes rgba;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Key pictures carry the parameter sets, so decoding can start at any of them.
    if (i % kKeyDistance == 0) {
      EXPECT_EQ(nal_type_after_start_code(units[i]), 7) << "picture " << i;
    }
    auto decoded = (*decoder)->decode(units[i], rgba);
    ASSERT_TRUE(decoded.ok()) << decoded.error_text();
    // A low-delay decoder gives each picture out for its own unit, not one unit later.
    ASSERT_TRUE(decoded->has_value()) << "picture " << i;
    EXPECT_EQ((*decoded)->width, 320u);
    EXPECT_EQ((*decoded)->height, 240u);
  }
}

TEST(FlvVideoReader, ChunkBoundariesDoNotChangeTheAccessUnits) {
  const Bytes stream = ffmpeg_flv();
  ASSERT_FALSE(stream.empty());
  const std::vector<Bytes> whole = read_in_chunks(stream, stream.size());
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    EXPECT_EQ(read_in_chunks(stream, chunk), whole) << "chunks of " << chunk;
  }
}

TEST(FlvVideoReader, RejectsWhatIsNotAnH264FlvStream) {
  const Bytes not_flv{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0};
  EXPECT_FALSE(FlvVideoReader().feed(not_flv).ok());
  // A valid header, then a video tag of the old Sorenson codec (2).
  const Bytes sorenson{'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0,            // file header, size 0
                       9, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0, 16};
  auto read = FlvVideoReader().feed(sorenson);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error_text().find("nicht H.264"), std::string::npos) << read.error_text();
}

}  // namespace
}  // namespace wl::bench
