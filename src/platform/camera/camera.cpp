/*
 * Lists the cameras and opens one by its path. An emulated camera set in the environment replaces
 * the whole list; its fixed path later sends the opening to the emulation instead of V4L2.
 */
#include "platform/camera/camera.h"

#include <algorithm>
#include <filesystem>

#include "platform/camera/camera_emulated.h"
#include "platform/camera/camera_v4l2.h"

namespace wl {

namespace {

// "/dev/video10" after "/dev/video9".
bool node_order(const std::string& a, const std::string& b) {
  // The shorter path comes first, since plain text order would put "/dev/video10" ahead of
  // "/dev/video9".
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::vector<CameraDevice> list_camera_devices() {
  if (const auto emulated = emulated_camera_from_env()) return {{emulated->name, kEmulatedCameraPath}};
  std::vector<std::string> nodes;
  std::error_code error;
  // If /dev cannot be opened, the loop has nothing to visit and the list stays empty.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end(), node_order);
  std::vector<CameraDevice> devices;
  for (const std::string& node : nodes) {
    // A node without a capture name is left out.
    if (auto name = v4l2_capture_name(node)) devices.push_back({std::move(*name), node});
  }
  return devices;
}

Result<std::unique_ptr<CameraStream>> open_camera(const CameraDevice& device, CameraOutput output) {
  if (device.path == kEmulatedCameraPath) {
    const auto emulated = emulated_camera_from_env();
    if (!emulated) return fail("Testkamera nicht eingestellt");
    return open_emulated_camera(*emulated, output);
  }
  return open_v4l2_camera(device.path, output);
}

}  // namespace wl
