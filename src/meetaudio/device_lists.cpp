/*
 * Collects camera, audio and speaker names from whichever sources are set and puts the finished
 * set into the shared record.
 */
#include "meetaudio/device_lists.h"

namespace wl {

DeviceLists gather_device_lists(const DeviceListSources& sources) {
  DeviceLists lists;
  if (sources.list_cameras) {
    CameraListing listing = sources.list_cameras();
    lists.audio_names = std::move(listing.audio_names);
    lists.cameras = std::move(listing.cameras);
  }
  if (sources.enumerate_cameras) {
    const auto openable = sources.enumerate_cameras();
    // An empty answer leaves the names from list_cameras standing; otherwise they are replaced as
    // a whole, never mixed.
    if (!openable.empty()) {
      lists.cameras.clear();
      for (const auto& [name, id] : openable) lists.cameras.push_back(name);
    }
  }
  if (sources.list_audio) lists.speakers = sources.list_audio().outputs;
  return lists;
}

void refresh_device_lists(std::shared_ptr<SharedDeviceLists> record, DeviceListSources sources) {
  // Gathered before the lock is taken, so readers of the record don't wait for device queries.
  DeviceLists lists = gather_device_lists(sources);
  std::lock_guard guard(record->mutex);
  record->lists = std::move(lists);
}

}  // namespace wl
