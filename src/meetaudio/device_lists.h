#pragma once
// The names behind the meeting's device pickers, gathered by a short-lived worker into a shared
// record: the audio names the camera listing returns beside its cameras, the camera names (those
// the capture paths can open win over the system's spellings) and the speakers.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "meetaudio/meet_audio.h"

namespace wl {

struct DeviceLists {
  std::vector<std::string> audio_names;
  std::vector<std::string> cameras;
  std::vector<std::string> speakers;
};

struct SharedDeviceLists {
  std::mutex mutex;
  DeviceLists lists;
};

struct CameraListing {
  std::vector<std::string> audio_names;
  std::vector<std::string> cameras;
};

// The listings the worker draws on; an empty function stands for nothing found.
struct DeviceListSources {
  std::function<CameraListing()> list_cameras;
  std::function<std::vector<std::pair<std::string, std::string>>()> enumerate_cameras;  // (name, device id)
  std::function<AudioDeviceNames()> list_audio = list_audio_devices;
};

DeviceLists gather_device_lists(const DeviceListSources& sources);

// Thread body: replaces the record's whole content; the job's reference goes with it.
void refresh_device_lists(std::shared_ptr<SharedDeviceLists> record, DeviceListSources sources);

}  // namespace wl
