#pragma once
// Beside a running service the agent is the host: the window (or headless host) shows the
// agent's ID and password, read from its published state every two seconds.
#include <cstdint>
#include <optional>

#include "datafiles/agent_state.h"
#include "shared/host_state.h"

namespace wl {

inline constexpr std::uint64_t agent_state_max_age_s = 90;

// Copies id and password into the shared state when the record is fresh (< 90 s; age test
// skipped when now_s is before 1970) and its id is not empty. Returns whether it copied, and
// records the same in `agent_hosts` (the agent hosts while its record stays fresh).
bool apply_agent_state(SharedHostState& shared, const std::optional<Published>& record, std::int64_t now_s);

// Starts the detached poll thread; it runs until the process ends.
void start_service_state_poll(SharedHost shared);

}  // namespace wl
