/*
 * Runs ffmpeg as a child that grabs an X display, and decodes its FLV output on a reader thread.
 * start spawns the child, starts the thread and returns once a picture was decoded. read_loop
 * passes pipe bytes through FlvVideoReader and H264Decoder and publishes the counter and picture
 * count in atomics, which shown_counter polls from outside. Every way out of read_loop leaves a
 * text in failure_, and still_running reports it.
 */
#include "session/ffmpeg_pipeline.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "h264/h264_decoder.h"
#include "session/bench_session.h"
#include "session/flv_video.h"
#include "support/demo/counter_pattern.h"

extern char** environ;

namespace wl::bench {

namespace {

constexpr auto kFirstPicture = std::chrono::seconds(20);
constexpr auto kExitWait = std::chrono::seconds(5);
// The host's own video settings, so both encoders get the same budget.
constexpr const char* kFramerate = "60";
constexpr const char* kBitrate = "12000000";
constexpr const char* kKeyPictureDistance = "240";

// With WNOHANG waitpid gives 0 while the child still runs and its pid once it has been reaped.
// After true the pid is used up and must not be signalled or waited for again.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, timeout);
}

}  // namespace

// Flushing after each packet keeps pictures from sitting in ffmpeg's output buffer, which would
// count as latency. no_duration_filesize spares the muxer from going back to fill in the header,
// which a pipe does not allow.
std::vector<std::string> ffmpeg_grab_arguments(const std::string& display, std::uint32_t width, std::uint32_t height) {
  return {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab", "-framerate", kFramerate,
          "-video_size", std::to_string(width) + "x" + std::to_string(height), "-i", display, "-an",
          "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
          "-b:v", kBitrate, "-g", kKeyPictureDistance, "-bf", "0",
          "-flush_packets", "1", "-flvflags", "no_duration_filesize", "-f", "flv", "pipe:1"};
}

Result<std::unique_ptr<FfmpegPipeline>> FfmpegPipeline::start(const std::string& display, std::uint32_t width,
                                                              std::uint32_t height, const std::filesystem::path& log) {
  std::unique_ptr<FfmpegPipeline> pipeline(new FfmpegPipeline);
  pipeline->screen_width_ = width;
  pipeline->screen_height_ = height;
  pipeline->log_ = log;
  std::vector<std::string> arguments = ffmpeg_grab_arguments(display, width, height);
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, so that vector must stay unchanged and
  // alive until the spawn call returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both original ends out of child processes; the copy made as descriptor 1
  // does not inherit the flag and stays open in ffmpeg.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("keine Pipe fuer ffmpeg");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The parent closes its own write end after the spawn, as read would otherwise never report the
  // end of the stream when ffmpeg exits.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int spawned = posix_spawnp(&pipeline->pid_, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    // Marks that there is no child, so the destructor sends no signal.
    pipeline->pid_ = -1;
    return fail("ffmpeg nicht gestartet");
  }
  pipeline->out_fd_ = fds[0];
  // The thread uses the screen size, the log path and the descriptor, so all of them are set
  // before it starts.
  pipeline->reader_ = std::thread([p = pipeline.get()] { p->read_loop(p->out_fd_); });
  // Ends at the first picture, at a failure of the reader or after 20 seconds. On a failed return
  // the destructor stops ffmpeg and joins the thread.
  if (!wait_until([&] { return pipeline->pictures_decoded() > 0 || !pipeline->still_running(); }, kFirstPicture)) {
    return fail("ffmpeg lieferte kein Bild: " + pipeline->log_tail());
  }
  // The stream may have broken right after its first picture, which the wait above would accept.
  if (Status running = pipeline->still_running(); !running) return running.error();
  return pipeline;
}

// The order matters: ending ffmpeg closes the pipe's write end and so releases a blocked read,
// then the thread can be joined, and only then is nobody reading from the descriptor being closed.
FfmpegPipeline::~FfmpegPipeline() {
  stop_ffmpeg();
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void FfmpegPipeline::stop_ffmpeg() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM gets five seconds to work; after SIGKILL the blocking waitpid collects the child so
  // that no zombie remains.
  if (!wait_for_exit(pid_, kExitWait)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void FfmpegPipeline::read_loop(int fd) {
  FlvVideoReader flv;
  auto decoder = H264Decoder::create(screen_width_, screen_height_, false);
  if (!decoder) {
    failure_.set(decoder.error_text());
    return;
  }
  Bytes rgba;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes_ += static_cast<std::uint64_t>(n);
    auto units = flv.feed(std::span(chunk.data(), static_cast<std::size_t>(n)));
    if (!units) {
      failure_.set(units.error_text());
      return;
    }
    for (const Bytes& unit : *units) {
      auto decoded = (*decoder)->decode(unit, rgba);
      if (!decoded) {
        failure_.set("H.264 des ffmpeg-Datenstroms: " + decoded.error_text());
        return;
      }
      // The decoder can accept a unit without giving a picture yet; such a unit does not count.
      if (!*decoded) continue;
      const auto value = test::read_counter(rgba, (*decoded)->width, (*decoded)->height, screen_width_);
      // The counter is stored before the count goes up, so whoever sees the new count reads a
      // counter at least as new.
      counter_.store(value ? *value : -1);
      pictures_.fetch_add(1);
    }
  }
  // An orderly end of the stream is a failure too, because ffmpeg is meant to run until the
  // destructor stops it.
  failure_.set("ffmpeg beendet: " + log_tail());
}

// `seen` belongs to the caller, so several pollers do not disturb each other. It moves on even
// when the picture shows no counter, and pictures that came between two calls are skipped except
// for the newest.
std::optional<std::uint16_t> FfmpegPipeline::shown_counter(std::uint64_t& seen) const {
  const std::uint64_t seq = pictures_.load();
  if (seq == seen) return std::nullopt;
  seen = seq;
  const int value = counter_.load();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Status FfmpegPipeline::still_running() const {
  const std::string failure = failure_.get();
  if (failure.empty()) return {};
  return fail(failure);
}

std::string FfmpegPipeline::log_tail() const {
  std::ifstream in(log_);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "(keine Meldung)" : last;
}

}  // namespace wl::bench
