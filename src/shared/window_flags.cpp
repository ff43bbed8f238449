/*
 * Holds the process-wide window flags and the replaceable balloon handler, which has a mutex of
 * its own.
 */
#include "shared/window_flags.h"

#include <mutex>
#include <utility>

namespace wl {

namespace {

std::mutex balloon_mutex;
TrayBalloon balloon_handler;

}  // namespace

WindowFlags& window_flags() {
  static WindowFlags flags;
  return flags;
}

void set_pending_info_text(std::string text) { window_flags().pending_info_text.set(std::move(text)); }

void set_tray_balloon_handler(TrayBalloon handler) {
  std::lock_guard guard(balloon_mutex);
  balloon_handler = std::move(handler);
}

void show_tray_balloon(std::string_view title, std::string_view text) {
  TrayBalloon handler;
  {
    std::lock_guard guard(balloon_mutex);
    // Copied under the lock but called after it, so a handler may install another one without
    // deadlock.
    handler = balloon_handler;
  }
  if (handler) handler(title, text);
}

}  // namespace wl
