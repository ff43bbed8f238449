/*
 * Fills the meeting window's lists and state when a meeting starts and resets them when it is
 * left. Monitors and windows are listed directly on the calling thread, while cameras, microphones
 * and speakers are read on a detached worker that reports through shared, guarded slots. All
 * listings go through the replaceable functions of meeting_listings.
 */
#include "app/meeting_start.h"

#include "meetfenster/meet_window.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "capture/capture_backend.h"
#include "datafiles/device_name.h"
#include "fenster/window_capture.h"
#include "meetaudio/meet_audio.h"
#include "meetcam/camera_names.h"
#include "theme/theme.h"

namespace wl {

namespace {

constexpr auto kWindowListInterval = std::chrono::milliseconds(1500);

std::vector<ShareMonitor> machine_monitors() {
  std::vector<ShareMonitor> monitors;
  for (const MonitorInfo& info : list_monitors(false)) monitors.push_back({info.name, info.width, info.height});
  return monitors;
}

std::vector<ShareWindow> machine_windows(std::int64_t own_pid) {
  std::vector<ShareWindow> windows;
  for (const ShareableWindow& window : list_shareable_windows(own_pid)) {
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    windows.push_back({window.title, window.process, static_cast<std::uint64_t>(window.window),
                       static_cast<std::uint32_t>(std::max(0, window.width)),
                       static_cast<std::uint32_t>(std::max(0, window.height))});
  }
  return windows;
}

MediaDeviceLists machine_media_devices() {
  auto [microphones, cameras] = list_cameras();
  MediaDeviceLists lists;
  lists.cameras = std::move(cameras);
  lists.microphones = std::move(microphones);
  lists.speakers = list_audio_devices().outputs;
  return lists;
}

// The worker owns shared handles only, so a window that closes meanwhile leaves it nothing freed to touch.
void run_device_list_worker(App& app) {
  // Copied here on the caller's thread, so the worker does not read the replaceable listings while
  // they may be exchanged.
  std::function<MediaDeviceLists()> lister = meeting_listings().media_devices;
  std::shared_ptr<Guarded<MediaDeviceLists>> target = app.meeting_ui.media_devices;
  DeviceListSlot slot = app.meet_window->device_list_slot;
  // Emptied before the thread starts; clearing it later could wipe out a result that has already
  // arrived.
  slot->set(std::nullopt);
  try {
    std::thread([lister = std::move(lister), target = std::move(target), slot = std::move(slot)] {
      if (!lister) return;
      MediaDeviceLists lists = lister();
      // The slot gets copies first, because the next call moves the lists away. A list that could
      // not be read arrives as an empty one.
      slot->set(DeviceNameLists{lists.microphones.value_or(std::vector<std::string>{}),
                                lists.cameras.value_or(std::vector<std::string>{}),
                                lists.speakers.value_or(std::vector<std::string>{})});
      target->set(std::move(lists));
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the pickers stay empty; the meeting still opens.
  }
}

void start_media_device_list_thread(App& app) {
  // The flag is not cleared when a meeting is left, so later meetings reuse the lists; a new read
  // goes through start_device_list_worker.
  if (app.meeting_ui.media_devices_started) return;
  app.meeting_ui.media_devices_started = true;
  run_device_list_worker(app);
}

void refresh_share_lists(App& app) {
  MeetingUi& ui = app.meeting_ui;
  if (meeting_listings().monitors) ui.share_monitors = meeting_listings().monitors();
  // Monitors are read on every call, windows at most every 1.5 s.
  if (app.now() < ui.share_windows_due) return;
  ui.share_windows_due = app.now() + kWindowListInterval;
  if (meeting_listings().windows) ui.share_windows = meeting_listings().windows(static_cast<std::int64_t>(getpid()));
}

}  // namespace

MeetingListings default_meeting_listings() { return {machine_monitors, machine_windows, machine_media_devices}; }

MeetingListings& meeting_listings() {
  static MeetingListings listings = default_meeting_listings();
  return listings;
}

void start_device_list_worker(App& app) {
  app.meet_window->view.devices_loaded = false;
  run_device_list_worker(app);
}

void start_meeting(App& app, Meeting meeting) {
  // Has to come before the state below is overwritten, as it works on the view of the old session.
  if (app.meet_window->view.session) leave_joined_meeting(app.meet_window->view);
  remember_meeting(meeting);
  MeetingUi& ui = app.meeting_ui;
  ui.meeting_open = true;
  // Only a blank name is filled in, so a name already entered survives the next meeting.
  if (is_blank(ui.meet_name)) ui.meet_name = load_device_name();
  ui.meet_flag_a = false;
  ui.meet_participants.reset();
  // A copy, since the meeting is moved into the window state further down.
  ui.meet_current = meeting;
  ui.meet_messages->with([](std::vector<MeetShellMessage>& messages) { messages.clear(); });
  ui.meet_started_at = app.now();
  MeetWindowState& w = *app.meet_window;
  w.open = true;
  w.meeting = std::move(meeting);
  w.offer_control = app.meet_offer_control;
  if (is_blank(w.view.display_name)) w.view.display_name = load_device_name();
  w.view.joined = false;
  w.view.notice.reset();
  w.participant_list->set({});
  // Due at once, so the first poll does not wait for an interval.
  w.next_poll = app.now();
  paint_title_bars();
  refresh_share_lists(app);
  start_media_device_list_thread(app);
}

void App::leave_meeting() {
  preview.camera_on = false;
  preview.microphone_on = false;
  // Closes the window state first; the pictures, the clock and the view are dropped after it.
  close_meeting_window(*meet_window);
  meet_camera_textures.clear();
  meet_screen_textures.clear();
  own_camera_texture.reset();
  meeting_ui.meet_flag_a = false;
  meeting_ui.meet_flag_b = false;
  meeting_clock.reset();
  meet_view = MeetView{};
  meeting_ui.meeting_open = false;
}

}  // namespace wl
