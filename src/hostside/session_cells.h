#pragma once
// The cells an accepted host session shares between the host session task and its threads (control
// loop, video thread, capture thread, direct GPU path). Every cell is a single atomic; none publishes
// other data. The record is shared by std::shared_ptr: threads keep it until they finish.
#include <atomic>
#include <cstdint>
#include <memory>

namespace wl {

// The viewer's choice of how the session runs (SetSessionMode).
enum class SessionMode : std::uint8_t { remote_maintenance = 0, game = 1 };

struct HostSessionCells {
  // Set when the session ends (and by the video thread when it ends): every session thread stops.
  std::atomic<bool> stop_flag{false};
  // A SessionMode value; written by the session task, read by the video and capture threads.
  std::atomic<std::uint8_t> session_mode{0};
  // Index of the monitor to share; the capture thread puts the current one back when the chosen one fails.
  std::atomic<std::uint8_t> monitor_choice{0};
  // Taken by exchange with false, so a request counts exactly once.
  std::atomic<bool> key_frame_request{false};
  // The viewer takes H.264; the video thread clears it when H.264 fails.
  std::atomic<bool> h264_allowed{false};
};

using SharedSessionCells = std::shared_ptr<HostSessionCells>;

// Every cell at its initial value.
SharedSessionCells new_session_cells();

// The stop flag alone, for pieces that take only a flag (the direct path); it keeps the cells alive.
std::shared_ptr<std::atomic<bool>> shared_stop_flag(const SharedSessionCells& cells);

// The cells' part of ending a session: the chosen monitor's saved display mode is put back (an error is
// ignored), then the stop flag is set so that the session threads end within their own waits.
void stop_session_cells(HostSessionCells& cells);

}  // namespace wl
