#pragma once
// The host capture thread: opens the capture backend for the chosen monitor, announces size, monitors
// and display modes, grabs at most every 16 ms, scales to the session mode's size limit and hands each
// picture to the video thread (or, with H.264, first to the direct GPU path).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "capture/capture_backend.h"
#include "hostside/capture_rect.h"
#include "hostside/input_queue.h"
#include "hostside/session_cells.h"
#include "net/async_queue.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {

// Sending end of the session's queue of encoded wire messages; only the send pump reads it.
using HostOutbox = QueueSender<Bytes>;

// One picture from the capture thread: NV12 (width*height*3/2 bytes) or RGB (3 bytes per pixel).
struct VideoFrame {
  Bytes bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool nv12 = false;
};
using FrameQueueSender = ThreadQueueSender<VideoFrame>;
using FrameQueueReceiver = ThreadQueueReceiver<VideoFrame>;

// Where pictures, monitors and display modes come from; the system's by default, a fake in tests.
struct CaptureSources {
  std::function<std::unique_ptr<CaptureBackend>(bool allow_dxgi, std::size_t monitor)> open;
  std::function<std::vector<MonitorInfo>(bool use_dxgi)> monitors;
  std::function<std::vector<wire::DisplayMode>(std::uint8_t monitor)> display_modes;
};
CaptureSources system_capture_sources();

// The thread's waits, named once; tests shorten them.
struct CaptureTimings {
  std::chrono::milliseconds round{16};
  std::uint32_t grab_timeout_ms = 16;
  std::chrono::milliseconds failure_pause{250};
  std::chrono::milliseconds first_resend{300};  // until a picture has been handed on once
  std::chrono::milliseconds resend{1000};       // a static screen's picture goes out again this often
  std::chrono::milliseconds duplication_silence{700};
  std::chrono::seconds log_period{12};
};

struct CaptureThreadArgs {
  FrameQueueSender frames;
  SharedHost shared;
  SharedCaptureRect capture_rect;
  HostOutbox host_outbox;
  SharedSessionCells cells;
  bool dxgi_allowed = true;
  // False when the video thread will not use H.264 whatever the viewer allows (TN_NOH264, TN_NODELTA,
  // TN_NOSKIP): pictures are then always RGB at the JPEG size limit, so the JPEG way can send them.
  bool h264_possible = true;
  CaptureSources sources;
  CaptureTimings timings;
};

void host_capture_thread(CaptureThreadArgs args);

// The MonitorList entries: a name that is blank becomes "Bildschirm {}" with the 1-based position.
std::vector<wire::Monitor> monitor_labels(const std::vector<MonitorInfo>& monitors);

// Width limit by session mode (0 remote maintenance, 1 game) and codec.
std::uint32_t capture_width_limit(std::uint8_t mode, bool h264);
// The picture size sent for a captured size under a width limit: the height follows the aspect ratio
// (rounded up), both even and at least 2.
FrameSize target_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

// NV12 of the backend's current picture at the target size: from the GPU scaler when it has one, else
// scaled on the CPU and converted. `rgb_scratch` is reused between calls. True when the GPU made it.
bool encode_frame(CaptureBackend& backend, std::uint32_t width, std::uint32_t height, Bytes& out,
                  Bytes& rgb_scratch);
// RGB of the backend's current picture at the target size.
void grab_scaled_rgb(CaptureBackend& backend, std::uint32_t width, std::uint32_t height, Bytes& out);

}  // namespace wl
