/*
 * Encodes captured pictures and queues them as wire messages, while a second thread does the
 * capturing. A picture passes from the capture thread through a frame queue to newest_frame, then
 * to VideoLoop::handle, which sends it by the H.264 or the JPEG path to the outbox. The session
 * cells carry the mode, the H.264 permission, the key-frame wish and the stop flag between
 * threads. Encoder and tile state belong to the loop's own thread and need no lock. An H.264
 * failure withdraws the permission in the cells, which is how later pictures come to go out as
 * JPEG.
 */
#include "hostside/video_thread.h"

#include <optional>
#include <thread>

#include "base/env.h"
#include "base/stage_times.h"
#include "datafiles/folders.h"
#include "encoder/tile_encoder.h"
#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "h264/printf_text.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFps = 60;
constexpr std::uint32_t kBitrateRemote = 12'000'000;
constexpr std::uint32_t kBitrateGame = 15'000'000;
constexpr std::chrono::seconds kLogPeriod{12};

struct QualityPair {
  std::uint8_t whole, tile;
  bool operator==(const QualityPair&) const = default;
};
// Matches no real pair, so that the first JPEG picture resets the tile state.
constexpr QualityPair kUnsetQuality{62, 72};

QualityPair quality_for(std::uint8_t mode) { return mode == 1 ? QualityPair{48, 55} : QualityPair{68, 78}; }

// Read once, when VideoLoop is built, so a change of the environment does not reach a running
// session. no_delta also rules out H.264: handle tests both switches before it wants an encoder.
struct Switches {
  bool no_delta = env_is_set("TN_NODELTA") || env_is_set("TN_NOSKIP");
  bool no_dxgi = env_is_set("TN_NODXGI");
  bool no_h264 = env_is_set("TN_NOH264");
};

// nv12 is the conversion buffer for RGB input, kept with the encoder from picture to picture. mode
// records which session mode the encoder was made for, because the bitrate depends on it.
struct H264State {
  std::unique_ptr<H264Encoder> encoder;
  Bytes nv12;
  std::uint8_t mode = 0;
};

class VideoLoop {
 public:
  VideoLoop(SharedSessionCells cells, HostOutbox outbox, SharedHost shared)
      : cells_(std::move(cells)), outbox_(std::move(outbox)), shared_(std::move(shared)) {
    reset_tiles();
  }

  const Switches& switches() const { return switches_; }

  // False when the outbox has closed.
  bool handle(VideoFrame& frame) {
    const std::uint8_t mode = cells_->session_mode.load();
    const bool want_h264 = cells_->h264_allowed.load() && !switches_.no_delta && !switches_.no_h264;
    // ensure_encoder runs only when H.264 is wanted. If it fails, want_h264 stays true, so the
    // block below is skipped; drop_h264 has already done the same cleanup, and this picture goes
    // out through send_jpeg.
    const bool use_h264 = want_h264 && ensure_encoder(frame, mode);
    if (!want_h264 && h264_) {
      h264_.reset();
      reset_tiles();
    }
    // The exchange reads and clears the wish in one step, so a request arriving at the same moment
    // is either served now or kept for the next picture.
    const bool key = cells_->key_frame_request.exchange(false);
    const bool open = use_h264 ? send_h264(frame, key) : send_jpeg(frame, mode, key);
    update_stats();
    return open;
  }

 private:
  // The unset qualities make the next send_jpeg see a change of quality, and that is what makes it
  // call forget_previous.
  void reset_tiles() {
    tiles_ = TileState{};
    tiles_.whole_quality = kUnsetQuality.whole;
    tiles_.tile_quality = kUnsetQuality.tile;
  }

  void drop_h264() {
    cells_->h264_allowed.store(false);
    h264_.reset();
    reset_tiles();
  }

  bool ensure_encoder(const VideoFrame& frame, std::uint8_t mode) {
    // A change of size or mode needs a new encoder: mode 1 runs at 15,000,000 and other modes at
    // 12,000,000. The old encoder stays in place until the new one exists or drop_h264 removes it.
    if (h264_ && h264_->encoder->width() == frame.width && h264_->encoder->height() == frame.height &&
        h264_->mode == mode) {
      return true;
    }
    auto encoder = H264Encoder::create(frame.width, frame.height, kFps, mode == 1 ? kBitrateGame : kBitrateRemote);
    if (!encoder) {
      append_capture_log("h264 aus, bleibe bei JPEG: " + encoder.error_text());
      drop_h264();
      return false;
    }
    shared_->set_host_status(printf_text("Video: H.264 %s (%s) %ux%u", (*encoder)->name().c_str(),
                                         (*encoder)->hardware() ? "GPU" : "CPU", frame.width, frame.height));
    h264_ = H264State{std::move(*encoder), {}, mode};
    return true;
  }

  bool queue(const WireMessage& message) { return outbox_.push(encode_wire_message(message)); }

  bool send_h264(VideoFrame& frame, bool key) {
    if (key) h264_->encoder->force_key_frame();
    std::span<const std::uint8_t> input = frame.bytes;
    if (!frame.nv12) {
      rgb_to_nv12(frame.bytes, frame.width, frame.height, h264_->nv12);
      input = h264_->nv12;
    }
    // The lambda ends the timer's life right after the encode call, so neither the NV12 conversion
    // above nor the queueing below counts as encoding time.
    auto packets = [&] {
      StageTimer timer(Stage::encode);
      return h264_->encoder->encode_nv12(input);
    }();
    if (!packets) {
      append_capture_log("h264 encode: " + packets.error_text() + " - zurueck auf JPEG");
      drop_h264();
      // True means that the outbox is still open, not that the picture went out. This picture is
      // lost, and the thread carries on with JPEG.
      return true;
    }
    for (auto& packet : *packets) {
      ++messages_;
      // The size has to be read before the bytes are moved into the message below.
      bytes_ += packet.bytes.size();
      if (!queue(WireMessage{wire::H264Picture{frame.width, frame.height, packet.key_frame, std::move(packet.bytes)}})) {
        return false;
      }
    }
    return true;
  }

  bool send_jpeg(const VideoFrame& frame, std::uint8_t mode, bool key) {
    if (frame.nv12) return true;  // an NV12 picture cannot go out as JPEG
    const QualityPair quality = quality_for(mode);
    if (QualityPair{tiles_.whole_quality, tiles_.tile_quality} != quality) {
      tiles_.whole_quality = quality.whole;
      tiles_.tile_quality = quality.tile;
      tiles_.forget_previous();
    }
    if (key) tiles_.forget_previous();
    TileEncodeResult result = switches_.no_delta ? encode_whole_picture(tiles_, frame.bytes, frame.width, frame.height)
                                                 : encode_tiles(tiles_, frame.bytes, frame.width, frame.height);
    // No message means that there is nothing to send for this picture, which is not a reason to
    // end the thread.
    if (!result.message) return true;
    ++messages_;
    bytes_ += result.bytes;
    return queue(*result.message);
  }

  // Runs after each handled picture and closes a window once it is at least one second old. With
  // 90 messages and 1,500,000 bytes in 1.5 s it reports 60 fps and 8000 kbit/s. The rate counts
  // messages, so an encoder returning two packets for a picture counts twice.
  void update_stats() {
    const auto now = Clock::now();
    const float seconds = std::chrono::duration<float>(now - window_start_).count();
    if (seconds < 1.0f) return;
    if (now - started_ < kLogPeriod) {
      append_capture_log(printf_text("encoder: %u Pakete, %llu kB, codec %s", messages_,
                                     static_cast<unsigned long long>(bytes_ / 1024), h264_ ? "h264" : "jpeg"));
    }
    shared_->stats.with([&](SessionStats& stats) {
      stats.fps = static_cast<float>(messages_) / seconds;
      stats.kbit_s = static_cast<float>(bytes_) * 8.0f / 1000.0f / seconds;
    });
    messages_ = 0;
    bytes_ = 0;
    window_start_ = now;
  }

  SharedSessionCells cells_;
  HostOutbox outbox_;
  SharedHost shared_;
  Switches switches_;
  std::optional<H264State> h264_;
  TileState tiles_;
  std::uint32_t messages_ = 0;
  std::uint64_t bytes_ = 0;
  Clock::time_point started_ = Clock::now();
  // Members are initialised in declaration order, so started_ must stay declared before this one.
  Clock::time_point window_start_ = started_;
};

}  // namespace

// Older pictures are skipped instead of piling up: every picture is complete, and key-frame wishes travel
// in the session cells.
std::optional<VideoFrame> newest_frame(FrameQueueReceiver& frames, std::chrono::milliseconds wait) {
  std::optional<VideoFrame> frame = frames.pop_for(wait);
  // Empty means either that the wait ran out or that the queue closed; the caller tells them apart
  // with closed().
  if (!frame) return frame;
  while (auto newer = frames.pop_for(std::chrono::milliseconds(0))) frame = std::move(newer);
  return frame;
}

void run_host_video_thread(SharedSessionCells cells, HostOutbox host_outbox, SharedCaptureRect capture_rect,
                           SharedHost shared, VideoThreadOptions options) {
  // The loop is built before the capture arguments because its switches fill two of them. The
  // shared handles are copied here, since the capture thread needs them as well.
  VideoLoop loop(cells, host_outbox, shared);
  auto [frame_sender, frames] = make_thread_queue<VideoFrame>();
  CaptureThreadArgs capture{std::move(frame_sender), shared, std::move(capture_rect), host_outbox, cells,
                            !loop.switches().no_dxgi, !loop.switches().no_delta && !loop.switches().no_h264,
                            std::move(options.sources), options.timings};
  std::jthread capture_thread(host_capture_thread, std::move(capture));
  for (;;) {
    std::optional<VideoFrame> frame = newest_frame(frames, options.frame_wait);
    if (!frame) {
      if (frames.closed() || cells->stop_flag.load()) break;
      continue;
    }
    if (!loop.handle(*frame)) break;
    // While pictures keep arriving the empty branch above is not reached, so the stop flag needs
    // this second check.
    if (cells->stop_flag.load()) break;
  }
  // Must come before the join: when the loop ended because the outbox closed, the flag may still
  // be unset, and the join would wait for a capture thread that was never told to stop.
  cells->stop_flag.store(true);
  capture_thread.join();
}

void host_video_thread(SharedSessionCells cells, HostOutbox host_outbox, SharedCaptureRect capture_rect,
                       SharedHost shared) {
  run_host_video_thread(std::move(cells), std::move(host_outbox), std::move(capture_rect), std::move(shared),
                        VideoThreadOptions{});
}

}  // namespace wl
