#pragma once
// Threads of the window process: the start watchdog and the delayed exit after a hand-over.
#include <cstdint>
#include <optional>
#include <string>

#include "shared/host_state.h"

namespace wl {

inline constexpr std::uint64_t default_window_deadline_seconds = 25;

// TN_FENSTER_FRIST_SEK's value: an unsigned decimal with an optional "+" that fits 64 bits, else 25.
std::uint64_t window_deadline_seconds(const std::optional<std::string>& value);

// Sleeps the deadline, then, when no frame was drawn and nobody gave up yet, reports the failure
// and becomes the host without window (never returns then).
void ui_start_watchdog(const SharedHost& shared);
void spawn_ui_start_watchdog(const SharedHost& shared);

// Ends the process with exit code 0 after 1.5 s; detached.
void spawn_exit_after_delay();

}  // namespace wl
