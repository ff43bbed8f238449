/*
 * Settles the window start through atomic exchanges on one phase, so competing threads cannot both
 * decide it.
 */
#include "shared/window_start_state.h"

namespace wl {

bool WindowStartState::note_frame() {
  Phase expected = Phase::Pending;
  // A failed exchange loads the actual phase into `expected`, so later frames also get true.
  return phase_.compare_exchange_strong(expected, Phase::Up) || expected == Phase::Up;
}

bool WindowStartState::give_up_if_pending() {
  Phase expected = Phase::Pending;
  return phase_.compare_exchange_strong(expected, Phase::GivenUp);
}

bool WindowStartState::give_up() { return phase_.exchange(Phase::GivenUp) != Phase::GivenUp; }

WindowStartState& window_start_state() {
  static WindowStartState state;
  return state;
}

}  // namespace wl
