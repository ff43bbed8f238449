#pragma once
// The agent's own pieces when the system service starts it as the machine's host: it publishes its
// ID and session password in state.json for the windows of the signed-in users, and follows the
// input from the sign-in screen to the user session and back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "shared/host_state.h"

namespace wl {

// What the state thread remembers between passes.
struct AgentStateMemo {
  std::string signature;        // "<id>|<password>" of the last pass, "" while there is no ID
  std::uint64_t written_at = 0;  // unix seconds of the last write attempt, 0 before the first
};
// Seconds after the last write at which the state is written again, whatever the minute's second:
// the 3-s loop may step over seconds 0 to 2, and the window drops the record at 90 s.
inline constexpr std::uint64_t agent_state_refresh_s = 55;

// One pass of the state thread: writes state.json when the host has an ID and the ID or password
// changed, in seconds 0 to 2 of a minute, or 55 s after the last write.
void publish_agent_state_once(SharedHostState& shared, AgentStateMemo& memo, std::uint64_t now_s);
// Starts the detached thread that runs publish_agent_state_once every 3 seconds.
void spawn_agent_state_thread(SharedHost shared);
// "Sitzung {}, Station {}, Desktop {}, Eingabe-Desktop {}" for this process.
std::string session_info_text();

// The data folder's desktop.txt: written by the agent's watcher, read by the service.
std::filesystem::path desktop_txt_path();
// The input desktop: "Default" for seat0's active user session, "Winlogon" for its greeter or lock
// screen, else an error code (5: the session is of another kind).
std::variant<std::string, int> input_desktop_name();
// The desktop the input moved to, seen from the agent's own desktop; none while it stays.
std::optional<std::string> desktop_move(const std::string& own, const std::variant<std::string, int>& input);
// Watches the input desktop every 0.5 s against TN_AGENT_DESKTOP; on a move writes desktop.txt and
// ends the process with exit code 7. Without TN_AGENT_DESKTOP the watcher ends at once.
void spawn_desktop_watcher();

}  // namespace wl
