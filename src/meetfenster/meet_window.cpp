/*
 * Drives one frame of the meeting window, before and after the join. Each frame takes over the
 * device names, may start a participant poll, then runs either the pre-join preview or the meeting
 * view, depending on whether `view.session` holds a controller, and ends with the notice line.
 * What the poll worker needs is handed over as shared handles, so the window never waits for it.
 * The preview has a camera and audio of its own, which the join gives up before it starts a
 * session.
 */
#include "meetfenster/meet_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "h264/nv12.h"
#include "meetrtc/controller_ops.h"

namespace wl {

namespace {

constexpr auto kPollInterval = std::chrono::seconds(5);
constexpr auto kPreviewFrameInterval = std::chrono::milliseconds(80);
constexpr auto kCameraAfterJoin = std::chrono::milliseconds(600);

// Copies the lists once. While the slot is empty each frame looks again; after that
// `devices_loaded` ends the reading.
void take_device_lists(MeetWindowState& w) {
  MeetViewState& v = w.view;
  if (v.devices_loaded) return;
  std::optional<DeviceNameLists> lists = w.device_list_slot->get();
  if (!lists) return;
  v.mic_names = lists->mics;
  v.camera_names = lists->cameras;
  v.speaker_names = lists->speakers;
  v.devices_loaded = true;
}

// A new poll needs the busy flag down and five seconds since the last start. A poll begun at 10 s
// that keeps the flag up until 17 s is followed by the next frame after 17 s, not by a second poll
// at 15 s.
void start_participant_poll(MeetWindowState& w, const MeetWindowEngine& engine, MeetClock::time_point now) {
  if (!w.open || w.poll_busy->load() || now < w.next_poll || !w.meeting) return;
  if (w.meeting->passwort.empty()) return;
  w.poll_busy->store(true);
  w.next_poll = now + kPollInterval;
  AttendeesJob job{w.meeting->id, w.meeting->passwort, w.participant_list, w.poll_busy};
  engine.start_poll(std::move(job));
}

// Acts only when the switch differs from what was last applied. The new state is noted before the
// camera is opened, so a failed open is not repeated every frame; switching off and on again
// retries it.
void apply_camera_preview(PreviewMedia& p, bool camera_off, const MeetWindowEngine& engine) {
  const bool on = !camera_off;
  if (on == p.camera_applied) return;
  p.camera_applied = on;
  if (!on && p.camera) {
    p.camera->request_stop();
    p.camera.reset();
    p.rgba.reset();
    ++p.generation;
  } else if (on && !p.camera) {
    Result<CameraCapture> camera = engine.spawn_camera(std::nullopt);
    if (camera) {
      p.status_text = "Kamera: " + camera->name();
      p.camera.emplace(std::move(*camera));
    } else {
      p.status_text = "Keine Kamera: " + camera.error_text();
    }
  }
}

// `mic` and `mic_applied` remember the last applied choice and switch, failed starts included, so
// an error is not retried until one of them changes. A choice made while the microphone is off is
// only remembered here and opened when it is switched on.
void apply_mic_preview(PreviewMedia& p, const MeetWindowState& w, const MeetWindowEngine& engine) {
  const std::optional<std::string> choice = chosen_device(w.view.mic_names, w.view.mic_choice);
  const bool on = !w.mic_off;
  if (on == p.mic_applied && choice == p.mic) return;
  const bool same_choice = choice == p.mic;
  p.mic_applied = on;
  p.mic = choice;
  if (!on) {
    p.audio.reset();
    p.level = 0;
    return;
  }
  if (p.audio && same_choice) return;
  // The old capture ends before the new one opens, so the two never hold a device at the same
  // time.
  p.audio.reset();
  Result<MeetAudio> audio = engine.start_audio(choice, std::nullopt);
  if (audio) {
    p.audio.emplace(std::move(*audio));
  } else {
    p.status_text = "Kein Mikrofon: " + audio.error_text();
  }
}

// Empties the queue and blends its loudest sample into the level. From 0, a full-scale peak gives
// 0.3 and then 0.51; with nothing queued the peak is 0 and the level falls by 30 percent per
// frame.
void measure_level(PreviewMedia& p) {
  if (!p.audio) return;
  float peak = 0;
  while (std::optional<AudioFrame> frame = p.audio->frames.try_receive()) {
    for (std::int16_t sample : *frame) peak = std::max(peak, std::abs(static_cast<float>(sample)) / 32768.0f);
  }
  p.level = 0.7f * p.level + 0.3f * peak;
}

void take_camera_picture(PreviewMedia& p, MeetClock::time_point now) {
  if (now < p.next_frame || !p.camera) return;
  std::optional<VideoFrame> frame = take_shared_slot(p.camera->cells().frames);
  if (!frame) return;
  // The interval counts only from a frame actually taken, at most about twelve a second. If the
  // conversion then fails, the last good picture and its generation stay.
  p.next_frame = now + kPreviewFrameInterval;
  Bytes rgba;
  if (nv12_to_rgba(frame->bytes, frame->width, frame->height, frame->width, frame->height, rgba)) {
    p.rgba = std::move(rgba);
    p.width = frame->width;
    p.height = frame->height;
    ++p.generation;
  }
  // An empty status leaves the line alone, so the camera name set at the start remains readable.
  std::string status = copy_shared_bytes(p.camera->cells().status);
  if (!status.empty()) p.status_text = std::move(status);
}

void keep_preview_texture(MeetWindowState& w, const MeetWindowHooks& hooks) {
  PreviewMedia& p = w.preview;
  std::optional<PeerTexture>& own = w.view.own_texture;
  if (!p.rgba) {
    own.reset();
    return;
  }
  if (own && own->generation == p.generation) return;
  MeetPicture picture = hooks.upload("meeteigen", p.width, p.height, *p.rgba, own ? &own->picture : nullptr);
  own = PeerTexture{p.generation, std::move(picture)};
}

// Needs `w.meeting` to be set. If the session fails to start, the window stays on the pre-join
// page, and since stopping the preview cleared its applied flags, the next frame opens the devices
// again.
void join(MeetWindowState& w, const MeetWindowEngine& engine, const MeetWindowHooks& hooks,
          MeetClock::time_point now) {
  MeetViewState& v = w.view;
  stop_preview_media(w.preview);
  // The meeting uses the same slot for the own picture but counts generations separately. If it
  // were kept, an equal count would pass the preview's picture off as the current one.
  v.own_texture.reset();
  MeetingSessionInputs inputs;
  inputs.server_base = engine.server_base();
  inputs.room = w.meeting->id;
  inputs.password = w.meeting->passwort;
  inputs.name = std::string(trim(v.display_name));
  if (inputs.name.empty() && hooks.device_name) inputs.name = hooks.device_name();
  inputs.program_number = engine.own_id ? engine.own_id() : std::string();
  inputs.allow_control = w.offer_control;
  inputs.microphone = chosen_device(v.mic_names, v.mic_choice);
  if (!is_blank(w.meeting->e2e)) inputs.key_text = w.meeting->e2e;
  Result<MeetController> started = engine.start_session(std::move(inputs));
  if (!started) {
    v.notice = started.error_text();
    v.notice_time = now;
    return;
  }
  // Muted before the controller moves into the view, so the first meeting frame already sees the
  // right state.
  if (w.mic_off) set_mic_muted(*started, true);
  v.camera_start_at = w.camera_off ? std::nullopt : std::optional(now + kCameraAfterJoin);
  v.session.reset();
  v.session.emplace(std::move(*started));
  v.joined = true;
  v.chat_seen = 0;
  v.room_ui = RoomUiState{};
  v.mini_for_share = false;
  v.minimized_for_share = false;
  // Makes the participant poll due on the next frame instead of waiting out the interval.
  w.next_poll = now;
}

// The devices are handled before the page is drawn, so a microphone or camera switch pressed on it
// takes effect in the next frame. The page edits a copy, from which name and device choices are
// written back.
void prejoin(MeetWindowState& w, const MeetWindowEngine& engine, const MeetWindowHooks& hooks,
             const MeetWindowDrawers& drawers, MeetClock::time_point now) {
  PreviewMedia& p = w.preview;
  MeetViewState& v = w.view;
  apply_camera_preview(p, w.camera_off, engine);
  apply_mic_preview(p, w, engine);
  measure_level(p);
  take_camera_picture(p, now);
  keep_preview_texture(w, hooks);
  PrejoinState page{w.meeting->id,  w.meeting->titel, v.display_name, v.mic_names,   v.camera_names,
                    p.status_text,  v.mic_choice,     v.camera_choice, p.level,      !w.mic_off,
                    !w.camera_off,  v.devices_loaded, w.join_requested};
  const std::uint8_t result =
      drawers.prejoin ? drawers.prejoin(page, v.own_texture ? &v.own_texture->picture : nullptr) : 255;
  v.display_name = page.name;
  v.mic_choice = page.mic_choice;
  v.camera_choice = page.camera_choice;
  switch (result) {
    case 0: w.join_requested = true; break;
    case 1:
      if (drawers.close) drawers.close();
      // Returning here skips the join check below, so going back never starts a session.
      return;
    case 2: w.mic_off = !w.mic_off; break;
    case 3: w.camera_off = !w.camera_off; break;
    default: break;
  }
  if (!w.join_requested) return;
  // Cleared before the attempt, otherwise a failing start would be repeated every frame.
  w.join_requested = false;
  join(w, engine, hooks, now);
}

void notice_line(MeetViewState& v, const MeetWindowDrawers& drawers, MeetClock::time_point now) {
  if (!v.notice) return;
  const std::optional<float> alpha = notice_alpha(v.notice_time, now);
  if (!alpha) {
    v.notice.reset();
    return;
  }
  if (drawers.notice) drawers.notice(*v.notice, *alpha);
}

}  // namespace

// Clears the applied flags as well, so a later pre-join frame that wants the devices sees a change
// and opens them again.
void stop_preview_media(PreviewMedia& preview) {
  // The worker is told to stop and left to end on its own: a hung camera never holds the window thread.
  if (preview.camera) preview.camera->request_stop();
  preview.camera.reset();
  preview.audio.reset();
  preview.mic.reset();
  preview.rgba.reset();
  preview.level = 0;
  preview.camera_applied = false;
  preview.mic_applied = false;
  ++preview.generation;
}

// A `set` time ahead of `now` counts as age 0. At 2.1 s the result is (2.4 - 2.1) / 0.6 = 0.5.
std::optional<float> notice_alpha(MeetClock::time_point set, MeetClock::time_point now) {
  const double t = now < set ? 0.0 : std::chrono::duration<double>(now - set).count();
  if (t > 2.4) return std::nullopt;
  if (t <= 1.8) return 1.0f;
  return static_cast<float>(std::clamp((2.4 - t) / 0.6, 0.0, 1.0));
}

void meeting_window(MeetWindowState& w, const MeetWindowEngine& engine, const MeetWindowHooks& hooks,
                    const MeetWindowDrawers& drawers, MeetClock::time_point now) {
  take_device_lists(w);
  start_participant_poll(w, engine, now);
  if (!w.meeting) return;
  // The meeting view works on a copy, so its reference holds even if a hook or drawer changes
  // `w.meeting` during the frame.
  const Meeting meeting = *w.meeting;
  if (w.view.session) {
    meeting_view(w.view, meeting, hooks, drawers.view, now);
  } else {
    prejoin(w, engine, hooks, drawers, now);
  }
  notice_line(w.view, drawers, now);
}

// Works with or without a running preview or session. A poll still under way is left alone and
// ends on its own handles.
void close_meeting_window(MeetWindowState& w) {
  stop_preview_media(w.preview);
  leave_joined_meeting(w.view);
  w.join_requested = false;
  const bool keep = w.view.keep_window;
  const bool admit = w.view.auto_admit;
  w.view.room_ui = RoomUiState{};
  w.view.mini_for_share = false;
  w.view.minimized_for_share = false;
  w.view.sharing_applied = false;
  w.view.keep_window = keep;
  w.view.auto_admit = admit;
  w.open = false;
}

MeetWindowEngine machine_meet_window_engine(std::function<std::string()> own_id) {
  MeetWindowEngine engine;
  engine.spawn_camera = [](const std::optional<std::string>& id) { return spawn_camera_thread(id); };
  engine.start_audio = start_meeting_audio;
  engine.start_session = [](MeetingSessionInputs inputs) { return start_meeting_session(std::move(inputs)); };
  engine.start_poll = [](AttendeesJob job) {
    // Kept aside because `job` is moved into the thread call; after a throw its own handle can no
    // longer be relied on.
    std::shared_ptr<std::atomic<bool>> busy = job.busy;
    try {
      std::thread(poll_participants, std::move(job)).detach();
    } catch (const std::system_error&) {
      busy->store(false);  // no thread: the next frame tries again
    }
  };
  engine.own_id = std::move(own_id);
  engine.server_base = meeting_server_base;
  return engine;
}

}  // namespace wl
