#pragma once
// Calls into the desktop and the service manager made by the host side. The window and the tray
// register their handlers when they exist; until then the calls do nothing visible.
#include <functional>
#include <string_view>

namespace wl::platform {

// True when the system service named after the application (wendloop.service) is running.
bool service_is_running();

// Shows the program's window and brings it to the front; nothing when there is no window.
void bring_window_to_front();

// A balloon notification on the tray icon (title cut to 63 UTF-16 units, text to 255);
// nothing when there is no tray icon.
void show_tray_balloon(std::string_view title, std::string_view text);

// Registration by the window and the tray.
void set_window_front_handler(std::function<void()> handler);
void set_tray_balloon_handler(std::function<void(std::string_view, std::string_view)> handler);

// Test hook: replaces the service check (nullptr restores the real one).
void set_service_check_for_tests(std::function<bool()> check);

}  // namespace wl::platform
