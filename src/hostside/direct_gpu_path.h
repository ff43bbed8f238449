#pragma once
// The direct GPU video path: while H.264 is in use the capture thread first offers each picture here.
// A backend that can give its picture as an NV12 texture and an encoder that takes textures keep the
// picture on the graphics device until it is encoded. Declining or failing sends the picture the
// ordinary way; the first failure switches the path off for the rest of the capture thread.
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/capture_backend.h"
#include "h264/h264_encoder.h"
#include "hostside/capture_thread.h"
#include "shared/host_state.h"

namespace wl {

struct DirectVideoState {
  std::unique_ptr<H264Encoder> encoder;  // bound to the graphics device, with its size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DirectVideoCounters {
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  std::uint32_t pictures = 0;
};

struct DirectPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitrate = 0;
  bool key_frame = false;
};

// True when the picture was handled (encoded and queued) here. `switched_off` is the path's switch:
// set by TN_NODIREKT at the start or by the first failure, and then kept.
bool start_direct_gpu_video(CaptureBackend& backend, DirectVideoState& state, bool& switched_off,
                            const DirectPicture& picture, const HostOutbox& host_outbox, SharedHostState& shared,
                            DirectVideoCounters& counters);

}  // namespace wl
