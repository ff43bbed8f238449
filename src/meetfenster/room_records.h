/*
 * Holds the plain data that travels between the meeting and its windows, with no behaviour beyond
 * default values. A frame reads RoomView and RoomPictures, edits RoomUiState in place and hands
 * back RoomActions for the caller to carry out. People, tiles, chat lines and actions refer to
 * each other by the 64-bit peer number, not by name. A new action takes three steps: a struct in
 * act, an entry in the RoomAction variant and a branch in describe_action; an entry put in the
 * middle of the variant shifts the number of each one after it.
 */
#pragma once
// The records every panel of the meeting room shares: what the meeting view hands in each frame (RoomView,
// RoomPictures), the window's persistent UI state (RoomUiState) and what the user asked for (RoomAction).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "meetrtc/avatar_look.h"
#include "theme/theme.h"

namespace wl {

struct MeetPalette {
  Rgba warn, danger, tile;
  Rgba bg, panel, surface, selected, input, border, accent, on_accent, accent2, good, muted, text;
  // Drawing code that needs a colour outside this set picks it by this flag, as the backing of the
  // zoom bar does.
  bool dark = true;
};

// draw_stage turns each entry into a tile through person_tile, keeping the order of the list.
struct RoomPerson {
  std::string name;
  std::string tnid;  // the person's program number; empty when they run none
  std::uint64_t peer = 0;
  std::uint8_t ton_aus = 0;
  std::uint8_t bild_aus = 0;
  std::uint8_t hand = 0;
  std::uint8_t host = 0;
  std::uint8_t me = 0;
  std::uint8_t speaking = 0;
};

// A peer with the name to show for it. RoomView uses the pair for waiting people, control
// requests, controllers and shared screens, and answers go back by peer, so two people with the
// same name stay apart.
struct PeerName {
  std::uint64_t peer = 0;
  std::string name;
};

struct ChatLine {
  std::string from;  // empty for notices
  std::string text;
  std::uint64_t peer = 0;  // 0: a notice of the meeting itself
  bool own = false;
};

struct MeetMonitor {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MeetWindow {
  std::string title;
  std::uint64_t handle = 0;
  std::string program;
};

struct ControlOffer {
  std::string name;
  std::string number;
};

// A snapshot for one frame. The room's drawing code takes it by const reference and reports wishes
// as actions, so a click shows here only once the caller has acted on it and filled in a new view.
struct RoomView {
  std::string room;
  std::string title;
  std::string path_text;
  std::string rate_text;
  std::uint8_t path_kind = 0;  // 0 neutral, 1 good, 2 warn, 3 danger

  std::vector<RoomPerson> people;
  std::vector<PeerName> waiting;
  std::vector<std::string> info_lines;
  std::vector<PeerName> control_requests;
  std::vector<PeerName> controllers;
  std::vector<PeerName> screens;
  std::vector<ChatLine> chat;
  std::vector<std::string> typing;
  std::uint32_t unread = 0;

  std::vector<std::string> cameras, mics, speakers;
  std::uint64_t camera_choice = 0, mic_choice = 0, speaker_choice = 0;
  std::string camera_running, mic_running, speaker_running;

  std::vector<MeetMonitor> monitors;
  std::vector<MeetWindow> windows;

  float noise_floor = 0;
  float level = 0;
  bool gate_on = false;
  bool gate_passes = false;
  bool avatar_on = false;
  AvatarLook avatar_look;
  std::uint8_t gate_strictness = 0;

  bool host = false;
  bool lobby_on = false;
  bool share_frame = false;
  bool e2e = false;
  bool mic_muted = false;
  bool camera_on = false;
  bool sharing = false;
  bool hand_up = false;
  std::optional<ControlOffer> control_offer;
  bool control_pending = false;
  bool control_possible = false;

  // While this is false, zoom_view leaves the centre where it was, even if the zoom is set to
  // follow the sharer's pointer.
  bool sharer_pointer_known = false;
  std::array<float, 2> sharer_pointer{0, 0};
  // While this is set, the received picture is only a part of the shared screen. Origin and size
  // are fractions of the whole: origin 0.25 with size 0.5 covers 0.25 to 0.75. While it is not
  // set, zoom_view uses 0 and 1 instead of the stored values.
  bool region_active = false;
  std::array<float, 2> region_origin{0, 0};
  std::array<float, 2> region_size{1, 1};
  bool region_capable = false;
};

// Has to outlive the frame, since the room's functions read what they wrote here the time before.
struct RoomUiState {
  // 1 shows the whole picture; the centre follows an anchor only above 1.
  float zoom = 1;
  std::array<float, 2> zoom_center{0.5f, 0.5f};
  // Written by zoom_view from the centre and the zoom on each call, so a value set from outside
  // does not last.
  std::array<float, 4> zoom_region{0, 0, 1, 1};
  std::uint8_t anchor = 0;  // 0 own mouse, 1 sharer's pointer, 2 fixed
  bool sharp_requested = true;

  std::string chat_text;
  bool typing_sent = false;
  bool side_open = false;
  std::uint8_t side_tab = 0;  // 0 chat, 1 people, 2 info
  // Lets the focused screen fill the stage. draw_stage clears it once no screen is shared, so the
  // next share starts in the split layout.
  bool screen_big = false;
  std::uint8_t camera_layout = 0;  // 0 cameras right, 1 below, 2 off
  bool mini_window = false;
  bool settings_open = false;
  bool picker_open = false;
  bool show_me = true;
};

// A GPU texture with its pixel size; `keep` holds whatever owns the texture.
struct MeetPicture {
  // Not owned through this pointer; it stays usable only as long as a copy of keep is held.
  void* texture = nullptr;
  int width = 0;
  int height = 0;
  std::shared_ptr<const void> keep;
};

struct RoomPictures {
  std::optional<MeetPicture> own_camera;
  std::unordered_map<std::uint64_t, MeetPicture> cameras;
  std::unordered_map<std::uint64_t, MeetPicture> screens;
};

// One tile of the stage, either a person or a shared screen. The own mark matters for focus:
// draw_stage prefers the first screen that is not the user's own.
struct StageTile {
  std::string name;
  std::uint64_t peer = 0;
  std::uint8_t mic_off = 0, hand = 0, speaking = 0, own = 0, screen = 0, cam_off = 0;
};

namespace act {
struct SetMicMuted { bool on; };
struct SetCamera { bool on; };
struct SetSharing { bool on; };
struct SetHand { bool up; };
struct AllowControl { bool on; };
struct Leave {};
struct EndForAll {};
struct MuteAll {};
struct SendChat { std::string text; };
struct Typing { bool on; };
struct Admit { std::uint64_t peer; };
struct Deny { std::uint64_t peer; };
struct AdmitAll {};
struct SetLobby { bool on; };
struct MutePeer { std::uint64_t peer; };
struct Kick { std::uint64_t peer; };
struct TakeControl { std::string number; std::string name; };
struct CopyInvitation {};
struct SetCameraDevice { std::uint64_t choice; };
struct SetMicDevice { std::uint64_t choice; };
struct SetSpeakerDevice { std::uint64_t choice; };
struct RescanDevices {};
struct ShareMonitor { std::uint64_t index; };
struct ShareWindow { std::uint64_t handle; };
struct SetShareBorder { bool on; };
struct SetNoiseGate { bool on; std::uint8_t strictness; };
struct SetAvatar { bool on; };
struct SetAvatarLook { AvatarLook look; };
struct RequestControl {};
struct AnswerControl { std::uint64_t peer; bool grant; };
// An empty peer differs from peer 0: describe_action prints "RevokeControl" for the first and
// "RevokeControl 0" for the second.
struct RevokeControl { std::optional<std::uint64_t> peer; };
}  // namespace act

// The variant index is the action's number.
using RoomAction = std::variant<act::SetMicMuted, act::SetCamera, act::SetSharing, act::SetHand, act::AllowControl,
                                act::Leave, act::EndForAll, act::MuteAll, act::SendChat, act::Typing, act::Admit,
                                act::Deny, act::AdmitAll, act::SetLobby, act::MutePeer, act::Kick, act::TakeControl,
                                act::CopyInvitation, act::SetCameraDevice, act::SetMicDevice, act::SetSpeakerDevice,
                                act::RescanDevices, act::ShareMonitor, act::ShareWindow, act::SetShareBorder,
                                act::SetNoiseGate, act::SetAvatar, act::SetAvatarLook, act::RequestControl,
                                act::AnswerControl, act::RevokeControl>;
using RoomActions = std::vector<RoomAction>;

// One line per action, e.g. "AnswerControl 7 1"; the harness prints these and tests compare them.
std::string describe_action(const RoomAction& action);

// prejoin_page takes this by non-const reference and returns only a small code, so whatever the
// user changes on that page has to come back through these fields.
struct PrejoinState {
  std::string room;
  std::string title;
  std::string name;
  std::vector<std::string> mic_names;
  std::vector<std::string> camera_names;
  std::string status_text;
  std::uint64_t mic_choice = 0;
  std::uint64_t camera_choice = 0;
  float level = 0;
  bool mic_on = false;
  bool camera_on = false;
  bool devices_loaded = false;
  bool joining = false;
};

}  // namespace wl
