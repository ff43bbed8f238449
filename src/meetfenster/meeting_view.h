#pragma once
// The joined meeting, once per frame on the window thread: controller step, textures of every picture,
// the RoomView the room draws, the sharp-section request and the room's actions. What the window itself
// does (textures, clipboard, minimising, the hand-over to a remote session) goes through MeetWindowHooks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "meet/meeting.h"
#include "meetfenster/room_records.h"
#include "meetrtc/meeting_session.h"

namespace wl {

using MeetClock = std::chrono::steady_clock;

struct PeerTexture {
  std::uint64_t generation = 0;
  MeetPicture picture;
};

struct MeetWindowHooks {
  // Loads RGBA pixels as the named texture; `old` is the texture it replaces (reused when the size stays).
  std::function<MeetPicture(const std::string& name, std::uint32_t width, std::uint32_t height, const Bytes& rgba,
                            const MeetPicture* old)>
      upload;
  std::function<void(const std::string&)> set_clipboard;
  std::function<void()> minimise;
  std::function<void()> restore_and_focus;
  // Home window to the start page, its status line, and the connect form with that ID.
  std::function<void(const std::string& id)> hand_over;
  std::function<std::string()> device_name;
  std::function<std::string()> copied_text;  // "Link kopiert" in the window's language
  std::function<void()> rescan_devices;
};

// What the meeting view keeps between frames beside the controller.
struct MeetViewState {
  std::optional<MeetController> session;
  bool joined = false;
  std::string display_name;
  std::vector<std::string> mic_names, camera_names, speaker_names;
  bool devices_loaded = false;
  std::uint64_t mic_choice = 0, camera_choice = 0, speaker_choice = 0;
  std::optional<PeerTexture> own_texture;
  std::optional<PeerTexture> own_screen_texture;
  std::map<std::uint64_t, PeerTexture> camera_textures;
  std::map<std::uint64_t, PeerTexture> screen_textures;
  std::optional<std::string> notice;
  MeetClock::time_point notice_time{};
  std::optional<MeetClock::time_point> camera_start_at;
  RoomUiState room_ui;
  std::uint64_t chat_seen = 0;
  bool sharing_applied = false;
  bool auto_admit = false;
  bool keep_window = false;
  bool mini_for_share = false;
  bool minimized_for_share = false;
  std::vector<MeetMonitor> monitors;
  std::vector<MeetWindow> windows;
};

// Keeps every texture in step with the controller's pictures; one upload per picture generation.
void sync_meeting_textures(MeetController& c, MeetViewState& s, const MeetWindowHooks& hooks);

RoomView build_room_view(const MeetController& c, const Zustand& room, const MediaStats& stats, MeetViewState& s,
                         const Meeting& meeting, const MeetWindowHooks& hooks);
RoomPictures room_pictures(const MeetViewState& s, std::uint64_t ich);

// The focused screen: the first other participant's screen, else the first entry.
std::optional<std::uint64_t> focused_screen(const RoomView& view, std::uint64_t ich);

// Asks the focused sharer for the visible section: at once when it changed, else every 3 s. Never the own
// share: its crop would otherwise follow one's own zoom for every viewer.
void request_sharp_section(MeetController& c, const RoomView& view, const RoomUiState& ui, std::uint64_t ich,
                           MeetClock::time_point now);

// Carries the frame's actions out and completes the frame (notice, share window, hand-over, leave).
void run_room_actions(MeetViewState& s, const RoomActions& actions, const Meeting& meeting,
                      const MeetWindowHooks& hooks, MeetClock::time_point now);

// The choice-th name (1-based); none for 0 (the default device) or beyond the list.
std::optional<std::string> chosen_device(const std::vector<std::string>& names, std::uint64_t choice);

// The steerable form of an announced number: 9 or 10 digits once blanks are removed, else none.
std::optional<std::string> steerable_id(const std::string& number);

// Leaves through the controller and forgets the session and its textures; the window stays open.
void leave_joined_meeting(MeetViewState& s);

// One frame of the joined meeting; `draw_room` draws the room (and the mini window) and returns its actions,
// `draw_lobby` the waiting page (1 = "Abbrechen").
struct MeetViewDrawers {
  std::function<RoomActions(const RoomView&, RoomUiState&, const RoomPictures&)> room;
  std::function<std::uint8_t(const std::string& title, const std::string& message)> lobby;
};
void meeting_view(MeetViewState& s, const Meeting& meeting, const MeetWindowHooks& hooks,
                  const MeetViewDrawers& drawers, MeetClock::time_point now);

}  // namespace wl
