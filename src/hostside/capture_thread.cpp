/*
 * Produces the pictures of a host session. One loop object owns the capture backend; each pass
 * re-reads the shared session cells, adopts a changed monitor or size, grabs, and hands the
 * picture to the direct GPU path or to the frame queue. Size, monitor, mode and cursor messages go
 * through the outbox. The key-frame cell ties the steps together: a new size, or a replacement
 * backend after silence or failure, sets it, and the next H.264 picture takes it. The free
 * functions after the class do size arithmetic and pixel conversion without loop state.
 */
#include "hostside/capture_thread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "base/env.h"
#include "base/stage_times.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "encoder/tile_encoder.h"
#include "h264/nv12.h"
#include "h264/printf_text.h"
#include "hostside/direct_gpu_path.h"
#include "res/display_modes.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDirectBitrateRemote = 12'000'000;
constexpr std::uint32_t kDirectBitrateGame = 15'000'000;
// These count failed grabs since the last new picture; a NoChange in between does not reset them.
// With the default 250 ms pause they are reached after roughly 1, 2 and 10 seconds.
constexpr std::uint32_t kStatusFailures = 5;
constexpr std::uint32_t kRebuildEvery = 8;
constexpr std::uint32_t kHangingFailures = 40;
constexpr std::int32_t kNoCursorYet = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kCursorScale = 10000;


// The capture thread's own state; one per thread.
class CaptureLoop {
 public:
  explicit CaptureLoop(CaptureThreadArgs args) : a_(std::move(args)) {
    direct_off_ = env_is_set("TN_NODIREKT");
  }

  void run() {
    index_ = a_.cells->monitor_choice.load();
    backend_ = a_.sources.open(a_.dxgi_allowed, index_);
    if (!backend_) {
      a_.shared->set_host_status("Kein Bildschirm gefunden");
      return;
    }
    size_ = backend_->size();
    origin_ = backend_->origin();
    write_capture_rect();
    announce_monitor(true);
    append_capture_log(printf_text("Sitzung startet: backend %s %ux%u bei %d,%d (Bildschirm %u)", backend_->name(),
                                   size_.width, size_.height, origin_.x, origin_.y, unsigned{index_}));
    while (!a_.cells->stop_flag.load()) round();
    direct_.encoder.reset();
    backend_.reset();
  }

 private:
  // Asked anew each round, so the viewer can switch the codec during a session; `h264_possible`
  // stays fixed for the thread.
  bool h264_in_use() const { return a_.h264_possible && a_.cells->h264_allowed.load(); }

  void push(const WireMessage& message) { (void)a_.host_outbox.push(encode_wire_message(message)); }

  void write_capture_rect() {
    a_.capture_rect->set(CaptureRect{origin_.x, origin_.y, size_.width, size_.height});
  }

  // `with_size` is true only at the start. After a monitor switch follow_size runs next in the
  // same round and sends the size if it differs.
  void announce_monitor(bool with_size) {
    const auto labels = monitor_labels(a_.sources.monitors(a_.dxgi_allowed));
    a_.shared->set_host_status(printf_text("Aufnahme: %s %ux%u (Bildschirm %u/%zu)", backend_->name(), size_.width,
                                           size_.height, unsigned{index_} + 1u,
                                           std::max<std::size_t>(labels.size(), 1)));
    if (with_size) push(WireMessage{wire::ScreenSize{size_.width, size_.height}});
    push(WireMessage{wire::MonitorList{index_, labels}});
    push(WireMessage{wire::DisplayModeList{a_.sources.display_modes(index_)}});
  }

  // The new backend is opened before the old one is given up. If that fails, capture goes on
  // unchanged and the old index is written back, so the same failing choice is not tried again
  // every round.
  void follow_monitor_choice() {
    const std::uint8_t wanted = a_.cells->monitor_choice.load();
    if (wanted == index_) return;
    auto opened = a_.sources.open(a_.dxgi_allowed, wanted);
    if (!opened) {
      a_.cells->monitor_choice.store(index_);
      return;
    }
    backend_ = std::move(opened);
    index_ = wanted;
    announce_monitor(false);
  }

  // The origin counts too: a monitor moved on the desktop at the same size still needs a new
  // rectangle, or mouse positions would land in the old place.
  void follow_size() {
    const FrameSize size = backend_->size();
    const FramePoint origin = backend_->origin();
    if (size == size_ && origin == origin_) return;
    size_ = size;
    origin_ = origin;
    write_capture_rect();
    a_.cells->key_frame_request.store(true);
    push(WireMessage{wire::ScreenSize{size_.width, size_.height}});
  }

  void round() {
    const auto round_start = Clock::now();
    follow_monitor_choice();
    follow_size();
    // Read once per round so that the width limit and the pixel format follow the same answer even
    // if the cell changes meanwhile.
    const bool h264 = h264_in_use();
    const std::uint32_t limit = capture_width_limit(a_.cells->session_mode.load(), h264);
    switch (backend_->grab(a_.timings.grab_timeout_ms)) {
      case GrabResult::NewPicture:
        failures_ = 0;
        ++grabbed_;
        last_ = Clock::now();
        hand_on(limit, h264, false);
        break;
      case GrabResult::NoChange:
        if (backend_->frame().empty()) {
          leave_silent_duplication();
        } else if (resend_due()) {
          last_ = Clock::now();
          a_.cells->key_frame_request.store(true);
          hand_on(limit, h264, true);
        }
        break;
      default:
        on_failure();
        break;
    }
    report_cursor();
    log_progress();
    const auto spent = Clock::now() - round_start;
    // Sleeps off the rest of the round: after 5 ms of work 11 ms remain of the default 16, after
    // 20 ms nothing does.
    if (spent < a_.timings.round) std::this_thread::sleep_for(a_.timings.round - spent);
  }

  bool resend_due() const {
    if (a_.cells->key_frame_request.load()) return true;
    const auto since = Clock::now() - last_;
    return handed_on_ ? since >= a_.timings.resend : since >= a_.timings.first_resend;
  }

  // Reached when NoChange comes while the backend holds no picture at all. The attempt is made
  // once per thread: `switched_` is set even when opening fails.
  void leave_silent_duplication() {
    if (switched_ || Clock::now() - last_ <= a_.timings.duplication_silence) return;
    append_capture_log("keine Bilder von der Duplication - wechsle auf den Screenshot-Weg");
    if (auto opened = a_.sources.open(false, index_)) {
      backend_ = std::move(opened);
      a_.cells->key_frame_request.store(true);
    }
    switched_ = true;
  }

  // Both status texts compare for equality, so each appears once per run of failures. A rebuild
  // does not reset the count; only a new picture does, which lets rebuild see how long the trouble
  // has lasted.
  void on_failure() {
    ++failures_;
    if (failures_ == kStatusFailures) a_.shared->set_host_status("Bildschirmaufnahme schlaegt fehl");
    std::this_thread::sleep_for(a_.timings.failure_pause);
    if (failures_ % kRebuildEvery == 0) rebuild();
    if (failures_ == kHangingFailures) a_.shared->set_host_status("Bildschirmaufnahme haengt - versuche es weiter");
  }

  // Bit 3 of the count picks the kind: 8 & 8 is set, 16 & 8 is not, 24 & 8 is again. If opening
  // fails, the old backend stays until the next attempt eight failures later.
  void rebuild() {
    // Alternate between allowing duplication (8, 24, 40, ...) and not (16, 32, ...).
    const bool fast = (failures_ & 8u) != 0;
    append_capture_log(
        printf_text("Aufnahme verloren (%ux) - baue neu auf (schnell=%s)", failures_, fast ? "true" : "false"));
    auto opened = a_.sources.open(fast && a_.dxgi_allowed, index_);
    if (!opened) return;
    backend_ = std::move(opened);
    a_.cells->key_frame_request.store(true);
    // Backdated beyond the default 700 ms silence and 1000 ms resend waits, so a NoChange from the
    // new backend is acted on at once: its picture is resent or, if it has none,
    // leave_silent_duplication may run.
    last_ = Clock::now() - std::chrono::seconds(2);
  }

  void hand_on(std::uint32_t limit, bool h264, bool again) {
    const FrameSize target = target_size(size_.width, size_.height, limit);
    VideoFrame frame;
    frame.width = target.width;
    frame.height = target.height;
    if (h264) {
      bool key = false;
      if (again) {
        a_.cells->key_frame_request.store(false);
        key = true;
      } else {
        // Reading and clearing in one step keeps a request that another thread sets in between
        // from being lost.
        key = a_.cells->key_frame_request.exchange(false);
      }
      const std::uint32_t bitrate =
          a_.cells->session_mode.load() == 1 ? kDirectBitrateGame : kDirectBitrateRemote;
      if (start_direct_gpu_video(*backend_, direct_, direct_off_, DirectPicture{target.width, target.height, bitrate, key},
                                 a_.host_outbox, *a_.shared, counters_)) {
        ++handed_;
        handed_on_ = true;
        return;
      }
      // The direct path did not take the picture, but the request is already cleared. VideoFrame
      // has no key flag, so the request goes back into the cell.
      if (key) a_.cells->key_frame_request.store(true);
      StageTimer timer(Stage::nv12);
      encode_frame(*backend_, target.width, target.height, frame.bytes, rgb_scratch_);
      frame.nv12 = true;
    } else {
      grab_scaled_rgb(*backend_, target.width, target.height, frame.bytes);
    }
    // The counter includes only pictures the queue accepted. The flag below is set either way and
    // moves resend_due from its first, shorter wait to the regular one.
    if (a_.frames.push(std::move(frame))) ++handed_;
    handed_on_ = true;
  }

  // Sends ten-thousandths of the captured area, the scale absolute mouse positions arrive in: x
  // 2880 on a 1920 wide monitor starting at 1920 gives 960 * 10000 / 1920 = 5000. A cursor off the
  // monitor yields values below 0 or above 10000. A zero size returns early, which avoids dividing
  // by zero and leaves the position unreported for a later round.
  void report_cursor() {
    const CursorState cursor = backend_->cursor();
    if (cursor == cursor_seen_ || size_.width == 0 || size_.height == 0) return;
    const auto scale = [](std::int32_t at, std::int32_t start, std::uint32_t extent) {
      return static_cast<std::int32_t>((std::int64_t{at} - start) * kCursorScale / std::int64_t{extent});
    };
    push(WireMessage{wire::Cursor{scale(cursor.x, origin_.x, size_.width), scale(cursor.y, origin_.y, size_.height),
                                  cursor.visible}});
    cursor_seen_ = cursor;
  }

  // Logs about once a second and only while the thread is younger than `log_period`.
  void log_progress() {
    const auto now = Clock::now();
    if (now - started_ >= a_.timings.log_period || now - log_time_ < std::chrono::seconds(1)) return;
    log_time_ = now;
    append_capture_log(printf_text("grabber: %llu Bilder geholt, %llu an den Encoder, backend %s",
                                   static_cast<unsigned long long>(grabbed_), static_cast<unsigned long long>(handed_),
                                   backend_->name()));
  }

  CaptureThreadArgs a_;
  std::unique_ptr<CaptureBackend> backend_;
  std::uint8_t index_ = 0;
  FrameSize size_;
  FramePoint origin_;
  std::uint32_t failures_ = 0;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_ = started_;
  Clock::time_point log_time_ = started_;
  bool handed_on_ = false;
  bool switched_ = false;
  CursorState cursor_seen_{kNoCursorYet, kNoCursorYet, false};
  DirectVideoState direct_;
  bool direct_off_ = false;
  DirectVideoCounters counters_;
  std::uint64_t grabbed_ = 0;
  std::uint64_t handed_ = 0;
  Bytes rgb_scratch_;
};

}  // namespace

CaptureSources system_capture_sources() {
  CaptureSources sources;
  sources.open = [](bool allow_dxgi, std::size_t monitor) { return open_capture_backend(allow_dxgi, monitor); };
  sources.monitors = [](bool use_dxgi) { return list_monitors(use_dxgi); };
  sources.display_modes = [](std::uint8_t monitor) {
    std::vector<wire::DisplayMode> modes;
    for (const DisplayMode& mode : list_display_modes(monitor)) modes.push_back({mode.width, mode.height});
    return modes;
  };
  return sources;
}

std::vector<wire::Monitor> monitor_labels(const std::vector<MonitorInfo>& monitors) {
  std::vector<wire::Monitor> labels;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorInfo& m = monitors[i];
    std::string name = is_blank(m.name) ? printf_text("Bildschirm %zu", i + 1) : m.name;
    labels.push_back(wire::Monitor{std::move(name), m.width, m.height, m.primary});
  }
  return labels;
}

std::uint32_t capture_width_limit(std::uint8_t mode, bool h264) {
  if (mode == 1) return h264 ? 1920 : 1280;
  return h264 ? 2560 : 1920;
}

// Never enlarges; a width within the limit keeps its size apart from the rounding to even.
// 3440x1440 under 1920 gives 803.7, rounded up to 804; 1367x769 becomes 1366x768, and 0x0 becomes
// 2x2. Even sides matter because NV12 stores one chroma sample pair per 2x2 block.
FrameSize target_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  std::uint64_t w = width, h = height;
  if (width > limit) {
    w = limit;
    const double scaled = std::ceil(static_cast<double>(height) * limit / width);
    h = static_cast<std::uint64_t>(std::clamp(scaled, 0.0, 4294967295.0));
  }
  auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::max<std::uint64_t>(v & ~1ull, 2)); };
  return {even(w), even(h)};
}

void grab_scaled_rgb(CaptureBackend& backend, std::uint32_t width, std::uint32_t height, Bytes& out) {
  if (auto gpu = backend.gpu_nv12(width, height, false)) {
    out.assign(gpu->begin(), gpu->end());
    return;
  }
  const FrameView view = backend.frame();
  downscale_to_rgb_into(view.bytes, view.width, view.height, width, height, view.bgra, out);
}

// Without a GPU result, a picture already at the target size is converted straight from its
// pixels; only a differing size takes the detour through `rgb_scratch`.
bool encode_frame(CaptureBackend& backend, std::uint32_t width, std::uint32_t height, Bytes& out,
                  Bytes& rgb_scratch) {
  if (auto gpu = backend.gpu_nv12(width, height, true)) {
    out.assign(gpu->begin(), gpu->end());
    return true;
  }
  const FrameView view = backend.frame();
  if (view.width == width && view.height == height) {
    pixels_to_nv12(view.bytes, width, height, view.bgra, out);
    return false;
  }
  downscale_to_rgb_into(view.bytes, view.width, view.height, width, height, view.bgra, rgb_scratch);
  rgb_to_nv12(rgb_scratch, width, height, out);
  return false;
}

void host_capture_thread(CaptureThreadArgs args) { CaptureLoop(std::move(args)).run(); }

}  // namespace wl
