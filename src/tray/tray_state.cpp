/*
 * Holds the tray's process-wide flags as atomics and the one pending notice behind a mutex, for
 * the window shell and the tray thread to share.
 */
#include "tray/tray_state.h"

#include <mutex>

#include "platform/system/desktop.h"

namespace wl::tray {
namespace {

std::atomic<bool> running{false};
std::atomic<bool> hidden{false};
std::mutex notice_mutex;
std::string notice;

constexpr const char* no_id_notice = "Noch keine ID - Tarnovelle ist nicht beim Relay angemeldet";

}  // namespace

bool tray_running() { return running.load(); }
// Sets and tests in one step: of two threads calling at once, just one gets false and goes on to
// start the tray.
bool mark_tray_running() { return running.exchange(true); }
void clear_tray_running() { running.store(false); }

bool hidden_in_tray() { return hidden.load(); }
void set_hidden_in_tray(bool value) { hidden.store(value); }

void set_tray_notice(std::string text) {
  std::lock_guard guard(notice_mutex);
  notice = std::move(text);
}

void set_tray_notice_no_id() { set_tray_notice(no_id_notice); }

std::string take_tray_notice() {
  std::lock_guard guard(notice_mutex);
  // Reading and emptying happen under one lock, so a notice set at the same moment is either
  // returned now or kept for the next call.
  return std::exchange(notice, std::string());
}

void bring_window_to_front() {
  platform::bring_window_to_front();
  hidden.store(false);
}

}  // namespace wl::tray
