#pragma once
// Process-wide state of the home window that lives outside the window's own record: what the tray,
// the keyboard capture and the window's frames tell each other. Every member is safe from any thread.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "base/guarded.h"

namespace wl {

struct WindowFlags {
  std::atomic<bool> window_hidden{false};  // the home window is hidden in the tray
  std::atomic<bool> tray_present{false};   // a tray icon exists, so closing the window only hides it
  std::atomic<bool> input_captured{false}; // keyboard and mouse go to the remote side
  Guarded<std::string> pending_info_text;  // empty: nothing pending
};

WindowFlags& window_flags();

// The tray menu's result text for the info line; replaces a text not yet taken.
void set_pending_info_text(std::string text);

// The tray installs how a balloon is shown; without a tray a balloon is dropped.
using TrayBalloon = std::function<void(std::string_view title, std::string_view text)>;
void set_tray_balloon_handler(TrayBalloon handler);
void show_tray_balloon(std::string_view title, std::string_view text);

}  // namespace wl
