#include "app/meeting_start.h"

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

void start_media_device_list_thread(App& app) {
  if (app.meeting_ui.media_devices_started) return;
  app.meeting_ui.media_devices_started = true;
  std::function<MediaDeviceLists()> lister = meeting_listings().media_devices;
  std::shared_ptr<Guarded<MediaDeviceLists>> target = app.meeting_ui.media_devices;
  try {
    std::thread([lister = std::move(lister), target = std::move(target)] {
      if (lister) target->set(lister());
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the pickers stay empty; the meeting still opens.
  }
}

void refresh_share_lists(App& app) {
  MeetingUi& ui = app.meeting_ui;
  if (meeting_listings().monitors) ui.share_monitors = meeting_listings().monitors();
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

void start_meeting(App& app, Meeting meeting) {
  if (app.meeting) app.leave_meeting();
  remember_meeting(meeting);
  MeetingUi& ui = app.meeting_ui;
  ui.meeting_open = true;
  if (is_blank(ui.meet_name)) ui.meet_name = load_device_name();
  ui.meet_flag_a = false;
  ui.meet_participants.reset();
  ui.meet_current = std::move(meeting);
  ui.meet_messages->with([](std::vector<MeetMessage>& messages) { messages.clear(); });
  ui.meet_started_at = app.now();
  paint_title_bars();
  refresh_share_lists(app);
  start_media_device_list_thread(app);
}

void App::leave_meeting() {
  preview.camera_on = false;
  preview.microphone_on = false;
  // Dropping the session record leaves the meeting and stops its media and threads.
  std::shared_ptr<MeetingSession> running = std::move(meeting);
  running.reset();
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
