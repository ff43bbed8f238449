#pragma once
// The camera thread "kamera": opens one camera, reports its start once, then leaves every picture, fitted
// to 640 x 360 NV12, in a FrameSlot until told to stop. Device ids: a node path or a piece of a camera's
// name for the first path; "ds:" and a path or name for the converting (libv4l2) path.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "meetvideo/frame_cells.h"

namespace wl {

inline constexpr std::uint32_t kCameraWidth = 640;
inline constexpr std::uint32_t kCameraHeight = 360;
inline constexpr std::uint32_t kCameraRate = 30;
inline constexpr std::chrono::seconds kCameraStartWait{10};

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What the thread shares with its owner; the thread keeps its own references until it ends.
struct CameraCells {
  FrameSlot frames = new_frame_slot();
  SharedCounter frame_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  StatusText status = new_status_text();
  SharedFlag ended = std::make_shared<std::atomic<bool>>(false);  // the device is closed and the thread gone
};

// The handle of one running camera thread. Releasing it asks the thread to stop; it does not wait.
class CameraCapture {
 public:
  CameraCapture(std::string name, CameraCells cells) : name_(std::move(name)), cells_(std::move(cells)) {}
  CameraCapture(CameraCapture&&) = default;
  CameraCapture& operator=(CameraCapture&& other) noexcept;
  ~CameraCapture() { request_stop(); }

  const std::string& name() const { return name_; }
  const CameraCells& cells() const { return cells_; }
  std::uint32_t width() const { return kCameraWidth; }
  std::uint32_t height() const { return kCameraHeight; }
  void request_stop() const {
    if (cells_.stop) cells_.stop->store(true);
  }

 private:
  std::string name_;
  CameraCells cells_;
};

// True when the id takes the converting path (its first three bytes are exactly "ds:").
bool is_ds_camera_id(const std::optional<std::string>& id);

Result<CameraCapture> spawn_camera_thread(const std::optional<std::string>& id,
                                          std::chrono::milliseconds start_wait = kCameraStartWait);

std::string camera_thread_error(const std::string& cause);

}  // namespace wl
