#pragma once
// Keyboard and pointer capture of a viewer session: the process-wide capture state, the switch
// between remote maintenance and game mode, and the game input thread that holds the pointer at the
// picture's centre and sends the whole keyboard as raw keys while input is captured.
#include <cstdint>
#include <utility>

#include "app/app.h"

namespace wl {

// Input goes to the host (set on a click on the picture or by game mode, cleared on release).
bool input_captured();
void capture_input();
// Clears the capture; when it was set, the host is told to release every held key (once).
void release_captured_input();

// The shown session is in game mode (written each frame that shows a picture).
void set_game_mode_active(bool on);
bool game_mode_active();

// Screen position in physical pixels of the picture's centre; both coordinates in one atomic so a
// reader never combines x and y of two frames.
struct LockPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LockPoint&) const = default;
};
void set_lock_point(LockPoint point);
LockPoint lock_point();

// Saturating conversion of a coordinate in physical pixels (NaN gives 0).
std::int32_t to_pixel(double value);

// Stores the shared state as the capture's session (first call only) and starts the game input
// thread once per process.
void spawn_game_input_thread(const SharedHost& shared);

// Switches the session mode (0 remote maintenance, 1 game mode), tells the host, and captures or
// releases input accordingly.
void set_session_mode(App& app, std::uint8_t mode);

// What the keyboard capture does with one key event.
enum class KeyDecision { PassOn, Swallow, SendRaw };
struct KeyEventFacts {
  bool down = false;
  bool injected = false;
  bool right_ctrl = false;
};
// Also reports whether the release key counts this event.
struct KeyVerdict {
  KeyDecision decision = KeyDecision::PassOn;
  bool count_release_key = false;
};
KeyVerdict decide_key_event(const KeyEventFacts& event, bool captured);

}  // namespace wl
