#pragma once
// Opening and closing the meeting window for one meeting. Joining happens on the window's pre-join
// page; here only the window's lists and state are prepared and reset.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/app.h"
#include "meet/meeting.h"

namespace wl {

// Opens the meeting window for the meeting. A meeting session still running is left first, so the
// window never shows one meeting's data while it is in another.
void start_meeting(App& app, Meeting meeting);

// What the start lists on this machine; tests replace them.
struct MeetingListings {
  std::function<std::vector<ShareMonitor>()> monitors;
  std::function<std::vector<ShareWindow>(std::int64_t own_pid)> windows;
  std::function<MediaDeviceLists()> media_devices;
};
MeetingListings& meeting_listings();
// Reads the device lists again on a worker of its own; the window takes them when they arrive.
void start_device_list_worker(App& app);
// The machine's own listings.
MeetingListings default_meeting_listings();

}  // namespace wl
