/*
 * Binds the camera and audio listings of the system into the set of callbacks that the device
 * lists are filled from. Nothing is listed here until one of the callbacks is called.
 */
#include "meetcam/meeting_devices.h"

#include "meetcam/camera_names.h"
#include "platform/camera/camera.h"

namespace wl {

std::vector<std::pair<std::string, std::string>> enumerate_cameras() {
  std::vector<std::pair<std::string, std::string>> cameras;
  // The devices are a temporary list, so their strings can be moved out.
  for (CameraDevice& device : list_camera_devices()) cameras.emplace_back(std::move(device.name), std::move(device.path));
  return cameras;
}

DeviceListSources meeting_device_sources() {
  DeviceListSources sources;
  sources.list_cameras = [] {
    auto [microphones, cameras] = list_cameras();
    return CameraListing{std::move(microphones), std::move(cameras)};
  };
  sources.enumerate_cameras = enumerate_cameras;
  sources.list_audio = list_audio_devices;
  return sources;
}

}  // namespace wl
