#pragma once
// The host video thread: starts the capture thread, encodes each picture it hands on as H.264 or as JPEG
// pictures and tiles, queues the wire messages on host_outbox and keeps the statistics. It sets the
// session's stop flag when it ends, so the capture thread and the control loop end too.
#include "hostside/capture_thread.h"

namespace wl {

void host_video_thread(SharedSessionCells cells, HostOutbox host_outbox, SharedCaptureRect capture_rect,
                       SharedHost shared);

// The same with the capture sources and waits given (tests use a fake backend and short waits).
struct VideoThreadOptions {
  CaptureSources sources = system_capture_sources();
  CaptureTimings timings;
  std::chrono::milliseconds frame_wait{300};  // bounds how late the stop flag is noticed
};
void run_host_video_thread(SharedSessionCells cells, HostOutbox host_outbox, SharedCaptureRect capture_rect,
                           SharedHost shared, VideoThreadOptions options);

// Waits up to `wait` for a picture and returns the newest one queued, so that a video thread that falls
// behind its capture thread never lets the queue grow.
std::optional<VideoFrame> newest_frame(FrameQueueReceiver& frames, std::chrono::milliseconds wait);

}  // namespace wl
