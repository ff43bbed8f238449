#pragma once
// The system's listings behind the meeting's device pickers: what the device-list worker is given.
#include <string>
#include <utility>
#include <vector>

#include "meetaudio/device_lists.h"

namespace wl {

// (name, device id) of every camera the capture paths can open, in the camera layer's order. Both paths
// read the same nodes here, so no camera needs a "ds:" id of its own.
std::vector<std::pair<std::string, std::string>> enumerate_cameras();

// The system's camera names, the openable cameras and the audio devices.
DeviceListSources meeting_device_sources();

}  // namespace wl
