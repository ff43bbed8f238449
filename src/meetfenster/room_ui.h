#pragma once
// The meeting room's views: pure functions of RoomView, RoomUiState and RoomPictures that draw into the
// current ImGui context and return what the user asked for.
#include <cstdint>

#include "meetfenster/meet_widgets.h"
#include "meetfenster/room_records.h"

namespace wl {

inline constexpr float kRoomTopBarHeight = 46;  // the stage starts below it and its 1-point line
inline constexpr float kSettingsWindowWidth = 340, kSharePickerWidth = 380;

// The whole room, filling the current viewport.
RoomActions meeting_room_ui(const RoomView& view, RoomUiState& ui, const RoomPictures& pictures);

// The stage inside a rectangle of the current window.
void draw_stage(const MeetPalette& p, const MeetRect& rect, const RoomView& view, RoomUiState& ui,
                const RoomPictures& pictures);
void zoom_view(const MeetPalette& p, const MeetRect& rect, const StageTile& tile, const MeetPicture* picture,
               const RoomView& view, RoomUiState& ui);

void draw_side_tabs(const MeetPalette& p, bool& side_open, std::uint8_t& side_tab);
void draw_chat_list(const MeetPalette& p, const RoomView& view);
void draw_chat_input(const MeetPalette& p, std::string& chat_text, bool& typing_sent, RoomActions& actions);
void people_tab(const MeetPalette& p, const RoomView& view, RoomActions& actions);

void draw_room_top_bar(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions);
void draw_room_toolbar(const MeetPalette& p, const RoomView& view, RoomUiState& ui, RoomActions& actions);
MeetResponse meet_tool_button(const MeetPalette& p, std::string_view icon, std::string_view tooltip, int style,
                              bool badge, std::uint32_t count);
MeetResponse meet_pill(const MeetPalette& p, std::string_view icon, std::string_view text, int kind, bool clickable);

// The mini window's prompts, at most three (control requests, waiting people, the newest foreign chat line).
struct MiniPrompt {
  std::string text;
  std::optional<RoomAction> allow, refuse;
};
std::vector<MiniPrompt> mini_prompts(const RoomView& view);
// The mini window's tiles: everyone but the user in room order, then the user's own tile when shown.
std::vector<StageTile> mini_window_tiles(const RoomView& view, bool show_me);
RoomActions mini_meeting_window(const RoomView& view, const RoomPictures& pictures, bool& show_me);

void device_settings(const MeetPalette& p, const RoomView& view, RoomActions& actions, bool& settings_open);
void share_picker(const MeetPalette& p, const RoomView& view, RoomActions& actions, bool& picker_open);
std::string monitor_label(const MeetMonitor& monitor);
std::string window_label(const MeetWindow& window);

// 255 nothing, 0 join, 1 back, 2 microphone, 3 camera.
std::uint8_t prejoin_page(PrejoinState& state, const MeetPicture* preview);
// 0 nothing, 1 "Abbrechen"; `time` is the frame time in seconds.
std::uint8_t lobby_page(std::string_view title, std::string_view message, double time);

}  // namespace wl
