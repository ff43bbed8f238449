/*
 * Guards the window start with a timer thread and offers a delayed process exit. After the
 * deadline the watchdog claims the pending start and, if it gets it, carries on as a host without
 * window.
 */
#include "main/start_watchdog.h"

#include <chrono>
#include <limits>
#include <thread>

#include "base/env.h"
#include "main/arguments.h"
#include "main/console_host.h"
#include "main/modes.h"
#include "main/window_start.h"
#include "shared/window_start_state.h"

namespace wl {

std::uint64_t window_deadline_seconds(const std::optional<std::string>& value) {
  if (!value) return default_window_deadline_seconds;
  return parse_unsigned(*value, std::numeric_limits<std::uint64_t>::max()).value_or(default_window_deadline_seconds);
}

void ui_start_watchdog(const SharedHost& shared) {
  std::uint64_t seconds = window_deadline_seconds(env_text("TN_FENSTER_FRIST_SEK"));
  // A deadline of 0 skips the sleep, so the pending check follows at once.
  if (seconds > 0) {
    // A plain sleep_for of a huge count overflows the clock's range.
    constexpr std::uint64_t longest = 100ull * 365 * 24 * 3600;
    std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, longest)));
  }
  // False means the start is no longer pending, and the thread ends without a report.
  if (!window_start_state().give_up_if_pending()) return;
  report_gui_failure("Das Fenster kam auch nach " + std::to_string(seconds) +
                     " Sekunden nicht hoch (kein Bild gezeichnet)");
  run_as_host_without_ui(shared);
}

// The lambda holds its own copy of the shared pointer, because the detached thread can outlive the
// caller's reference.
void spawn_ui_start_watchdog(const SharedHost& shared) { std::thread([shared] { ui_start_watchdog(shared); }).detach(); }

void spawn_exit_after_delay() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    end_process(0);
  }).detach();
}

}  // namespace wl
