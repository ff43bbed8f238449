#pragma once
// What both capture runs get from the camera thread, and the report each sends once.
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "meetcam/camera_thread.h"

namespace wl {

struct CameraJob {
  std::optional<std::string> id;
  std::uint32_t width = kCameraWidth;
  std::uint32_t height = kCameraHeight;
  std::uint32_t rate = kCameraRate;
  CameraCells cells;
  // The start report: the device's name, or why it did not start. Only the first call counts.
  std::function<void(Result<std::string>)> report;
};

// Both runs: a failed start reports its text and writes it into the status.
void fail_camera_start(const CameraJob& job, const std::string& text);
// Stores a finished 640 x 360 picture and counts it.
void publish_camera_frame(const CameraJob& job, const Bytes& nv12);

// The first path: V4L2 (or the emulated camera) delivering NV12.
void first_camera_capture(const CameraJob& job);
// The converting path for "ds:" ids: BGR rows through libv4l2, polled once per frame interval.
void ds_camera_capture(const CameraJob& job);

// The camera the id names: empty id the first one; else the path equal ignoring ASCII case, or the first
// whose name contains the id (both lower-cased).
std::optional<std::size_t> choose_camera(const std::vector<std::string>& names,
                                         const std::vector<std::string>& paths, const std::string& id);

}  // namespace wl
