#pragma once
// The tray icon of this process and the per-user instance control.
//
// The window shell uses only the first block: whether a tray exists (close-to-tray needs one), the
// hidden-in-tray flag, and the tray notice, which it takes out each frame and shows on its info line.
// Everything here may be called from any thread.
#include <string>
#include <string_view>
#include <utility>

#include "shared/host_state.h"

namespace wl::tray {

// ---- for the window shell ----

// True from the start of a tray thread until its icon is removed.
bool tray_running();

// Set by the window when it hides itself on close; cleared by `bring_window_to_front`.
bool hidden_in_tray();
void set_hidden_in_tray(bool hidden);

// A notice for the window's info line: replaced by each call, taken out (left empty) by the window.
void set_tray_notice(std::string text);
void set_tray_notice_no_id();
// The pending notice, empty when there is none; the notice is empty afterwards.
std::string take_tray_notice();

// Shows this process's home window, restores and focuses it, and clears `hidden_in_tray`.
void bring_window_to_front();

// A desktop notification from the tray (title cut to 63, text to 255 UTF-16 units); nothing
// without a tray icon.
void show_tray_balloon(std::string_view title, std::string_view text);

// ---- for the window start and the agent ----

// True when this process is the first of its role for this user, or the lock could not be taken at
// all; false when another process holds it (a window role then has asked that one to come forward).
bool claim_instance_mutex(bool agent);
// Lets go of the locks this process holds, so that a program started in its place can claim them.
void release_instance_mutex();

// Starts the tray thread unless one runs; the first call's shared state is the tray's for good.
void spawn_tray_thread(const SharedHost& shared);

// Takes the icon down and clears `tray_running`; the tray thread then ends.
void remove_tray_icon();

// The agent's thread: every 4 s, removes the agent's icon while the user's window runs and brings it
// back when the window has gone. Returns at once; the thread lives as long as the process.
void spawn_gui_instance_watch(const SharedHost& shared);

// ---- texts (pure, for the tray and its tests) ----

struct TrayTooltip {
  int icon = 0;  // 0 no ID, 1 ready, 2 in a session
  std::string text;
  bool operator==(const TrayTooltip&) const = default;
};

// Icon and tooltip for this state; without a state the idle tooltip "Wendloop".
TrayTooltip tray_tooltip_text(const SharedHostState* shared);

// `text` cut to at most `units` - 1 UTF-16 units, never inside a character (the room of a
// NUL-terminated buffer of `units` units).
std::string copy_wide_truncated(std::string_view text, std::size_t units);

}  // namespace wl::tray
