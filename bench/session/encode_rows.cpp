/*
 * Times two H.264 encoders on the same generated pictures and sets them side by side in one table
 * row. measure_encoding first runs the colour conversion and encoder in this process, then pipes
 * raw RGB frames into an ffmpeg child, and divides each total by the picture count. If our encoder
 * fails, the whole row is a failed one; if ffmpeg fails, our figure stays and the error goes into
 * the reference column.
 */
#include "session/encode_rows.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "session/moving_texture.h"
#include "session/tool_command.h"

namespace wl::bench {

namespace {

using Seconds = std::chrono::duration<double>;
// What the host's video thread asks for in a remote-maintenance session.
constexpr std::uint32_t kFps = 60;
constexpr std::uint32_t kBitrate = 12'000'000;
// At 60 pictures per second this is 240, one key picture every four seconds; it is handed to
// ffmpeg as -g.
constexpr std::uint32_t kGopPictures = 4 * kFps;

struct OurEncoding {
  Seconds time{};
  std::string encoder;
};

Result<OurEncoding> time_our_pipeline(const MovingTexture& screen, std::uint32_t pictures) {
  start_codec_library();
  auto encoder = H264Encoder::create(screen.width(), screen.height(), kFps, kBitrate);
  if (!encoder) return with_label("H.264-Encoder", encoder.error());
  OurEncoding result{Seconds{}, (*encoder)->name()};
  Bytes rgb, nv12;
  for (std::uint32_t k = 0; k < pictures; ++k) {
    // Building the picture stays outside the clock, so the sum holds only colour conversion and
    // encoding.
    screen.picture_rgb(k, rgb);
    const auto start = std::chrono::steady_clock::now();
    rgb_to_nv12(rgb, screen.width(), screen.height(), nv12);
    auto packets = (*encoder)->encode_nv12(nv12);
    result.time += std::chrono::steady_clock::now() - start;
    if (!packets) return with_label("H.264-Encoder", packets.error());
  }
  return result;
}

std::string ffmpeg_command(const MovingTexture& screen) {
  const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
  // The rgb24 format and size must match what picture_rgb writes, since raw video carries no
  // header to tell ffmpeg where a frame ends. The null output discards the encoded stream.
  return "ffmpeg -hide_banner -nostats -benchmark -f rawvideo -pix_fmt rgb24 -s " + size + " -r " +
         std::to_string(kFps) + " -i - -an -c:v libx264 -pix_fmt yuv420p -preset superfast -tune zerolatency" +
         " -profile:v main -bf 0 -g " + std::to_string(kGopPictures) + " -b:v " + std::to_string(kBitrate) +
         " -f null -";
}

Result<Seconds> time_ffmpeg(const MovingTexture& screen, std::uint32_t pictures) {
  auto run = run_with_input(ffmpeg_command(screen), [&](const InputWriter& write) {
    Bytes rgb;
    for (std::uint32_t k = 0; k < pictures; ++k) {
      screen.picture_rgb(k, rgb);
      // Feeding stops at the first refused write; what happened is then judged from the run's
      // result.
      if (!write(rgb)) return;
    }
  });
  if (!run) return run.error();
  // The tool's own figure leaves out its start; without it the whole run counts.
  if (auto rtime = parse_ffmpeg_rtime(run->error_output)) return Seconds(*rtime);
  return run->elapsed;
}

}  // namespace

std::optional<double> parse_ffmpeg_rtime(std::string_view error_output) {
  const std::string_view key = "rtime=";
  // Takes the last benchmark line and looks for the key only from there on, so earlier text cannot
  // match. "bench: utime=2.0s stime=0.1s rtime=1.234s" gives 1.234.
  const auto line = error_output.rfind("bench: utime=");
  if (line == std::string_view::npos) return std::nullopt;
  const auto at = error_output.find(key, line);
  if (at == std::string_view::npos) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise, hence the short copy.
  const std::string number(error_output.substr(at + key.size(), 32));
  char* end = nullptr;
  const double seconds = std::strtod(number.c_str(), &end);
  // Refuses a value without digits, without the unit "s" or not above zero, so the caller falls
  // back to the elapsed time.
  if (end == number.c_str() || *end != 's' || seconds <= 0) return std::nullopt;
  return seconds;
}

BenchRow measure_encoding(std::uint32_t width, std::uint32_t height, std::uint32_t pictures) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string name = "H.264 encode " + size + " changing screen, ms/picture vs ffmpeg libx264 zerolatency";
  const MovingTexture screen(width, height);
  auto ours = time_our_pipeline(screen, pictures);
  if (!ours) return failed_row(name, ours.error());
  // Seconds to milliseconds per picture: 1.5 s for 300 pictures is 5 ms.
  const double our_ms = ours->time.count() * 1000 / pictures;
  BenchRow row{name, fixed(our_ms, 2) + " ms (" + ours->encoder + ")"};
  row.note = std::to_string(pictures) + " pictures";
  auto reference = time_ffmpeg(screen, pictures);
  if (!reference) {
    row.reference = "fehlgeschlagen: " + reference.error_text();
    return row;
  }
  const double ffmpeg_ms = reference->count() * 1000 / pictures;
  row.reference = fixed(ffmpeg_ms, 2) + " ms";
  // Below 1 means our pipeline took less time: 4 ms against 5 ms gives 0.80.
  row.ratio = fixed(our_ms / ffmpeg_ms, 2);
  return row;
}

}  // namespace wl::bench
