#pragma once
// The session window's toolbar: state of the session and the user's choices of one frame.
#include <cstdint>
#include <optional>
#include <utility>

#include "app/app.h"

namespace wl {

struct ToolbarActions {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> chosen_display_mode;
  float drag_dx = 0;
  std::optional<std::uint8_t> chosen_mode;
  std::optional<std::uint8_t> chosen_monitor;
  std::optional<std::uint8_t> special_key;
  bool disconnect = false;
  bool send_files = false;
  bool open_folder = false;
  bool toggle_fullscreen = false;
  bool toggle_pin = false;
};

// Draws the row into the current window; `floating` in full screen.
void session_toolbar(App& app, ToolbarActions& actions, bool floating);

// Microphone and speaker toggles of the session audio at the given icon size.
void session_audio_toggles(SharedHostState& shared, float icon_size);

}  // namespace wl
