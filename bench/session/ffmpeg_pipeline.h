#pragma once
// The reference pipeline on the host's screen: ffmpeg grabs the X screen (x11grab) and encodes it with
// libx264 tuned for zero latency, writing FLV to a pipe; this process decodes it with the program's own
// H.264 decoder, as a viewer would, and reads the latency counter from every decoded picture.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"

namespace wl::bench {

// ffmpeg's arguments: the whole screen at 60 pictures/s, the host's video bit rate and key picture distance.
std::vector<std::string> ffmpeg_grab_arguments(const std::string& display, std::uint32_t width, std::uint32_t height);

class FfmpegPipeline {
 public:
  // Starts ffmpeg (its messages go to `log`) and waits for the first decoded picture.
  static Result<std::unique_ptr<FfmpegPipeline>> start(const std::string& display, std::uint32_t width,
                                                       std::uint32_t height, const std::filesystem::path& log);
  ~FfmpegPipeline();
  FfmpegPipeline(const FfmpegPipeline&) = delete;
  FfmpegPipeline& operator=(const FfmpegPipeline&) = delete;

  pid_t pid() const { return pid_; }
  std::uint64_t bytes_received() const { return bytes_.load(); }
  std::uint64_t pictures_decoded() const { return pictures_.load(); }
  // The counter the newest decoded picture shows, read only when a picture newer than `seen` came.
  std::optional<std::uint16_t> shown_counter(std::uint64_t& seen) const;
  // Fails with the reason once ffmpeg ended or its stream broke.
  Status still_running() const;

 private:
  FfmpegPipeline() = default;
  void read_loop(int fd);
  void stop_ffmpeg();
  std::string log_tail() const;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint32_t screen_width_ = 0;
  std::uint32_t screen_height_ = 0;
  std::filesystem::path log_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> pictures_{0};
  std::atomic<int> counter_{-1};  // -1: the newest picture shows no counter
  Guarded<std::string> failure_;
  std::thread reader_;
};

}  // namespace wl::bench
