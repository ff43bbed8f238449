#pragma once
// The meeting window's per-frame driver: device lists, participant poll, camera and microphone preview,
// the pre-join page, the join, and the notice line; after the join every frame goes to the meeting view.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "meet/meet_api.h"
#include "meetcam/camera_thread.h"
#include "meetfenster/meeting_view.h"

namespace wl {

struct DeviceNameLists {
  std::vector<std::string> mics, cameras, speakers;
};
using DeviceListSlot = std::shared_ptr<Guarded<std::optional<DeviceNameLists>>>;

struct PreviewMedia {
  std::optional<MeetAudio> audio;
  std::string status_text;
  std::optional<CameraCapture> camera;
  std::optional<std::string> mic;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Bytes> rgba;
  MeetClock::time_point next_frame{};
  std::uint64_t generation = 0;
  float level = 0;
  bool camera_applied = false;
  bool mic_applied = false;
};

// What the driver starts; tests replace every piece. Workers get shared handles only.
struct MeetWindowEngine {
  std::function<Result<CameraCapture>(const std::optional<std::string>&)> spawn_camera;
  std::function<Result<MeetAudio>(const std::optional<std::string>&, const std::optional<std::string>&)> start_audio;
  std::function<Result<MeetController>(MeetingSessionInputs)> start_session;
  std::function<void(AttendeesJob)> start_poll;
  std::function<std::string()> own_id;
  std::function<std::string()> server_base;
};
// The machine's engine: real camera, audio, session and a detached poll thread.
MeetWindowEngine machine_meet_window_engine(std::function<std::string()> own_id);

struct MeetWindowState {
  bool open = false;
  std::optional<Meeting> meeting;
  MeetViewState view;
  bool join_requested = false;
  bool mic_off = false;
  bool camera_off = false;
  bool offer_control = true;
  DeviceListSlot device_list_slot = std::make_shared<Guarded<std::optional<DeviceNameLists>>>();
  std::shared_ptr<Guarded<std::vector<MeetAttendee>>> participant_list =
      std::make_shared<Guarded<std::vector<MeetAttendee>>>();
  std::shared_ptr<std::atomic<bool>> poll_busy = std::make_shared<std::atomic<bool>>(false);
  MeetClock::time_point next_poll{};
  PreviewMedia preview;
};

// Stops the preview: camera told to stop and released without waiting for its worker, audio dropped.
void stop_preview_media(PreviewMedia& preview);

// 1 up to 1.8 s, fading to 0 at 2.4 s; none once the notice is to go.
std::optional<float> notice_alpha(MeetClock::time_point set, MeetClock::time_point now);

struct MeetWindowDrawers {
  MeetViewDrawers view;
  // 255 nothing, 0 join, 1 back, 2 microphone, 3 camera.
  std::function<std::uint8_t(PrejoinState&, const MeetPicture*)> prejoin;
  std::function<void(const std::string& text, float alpha)> notice;
  std::function<void()> close;  // "Zurück": the shell's leave of the whole window
};

void meeting_window(MeetWindowState& w, const MeetWindowEngine& engine, const MeetWindowHooks& hooks,
                    const MeetWindowDrawers& drawers, MeetClock::time_point now);

// Closes the window: preview, session, textures and room state go; device choices and names stay.
void close_meeting_window(MeetWindowState& w);

}  // namespace wl
