#pragma once
// The two sides' candidate tasks and the host's status line of the direct path. A session starts its
// side's task once the direct path exists; the task discovers the path socket's candidates, sends them
// over the relay, spawns the path's probe and receive loops on the current runtime and ends.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/text.h"
#include "p2p/direct_path.h"
#include "shared/host_state.h"

namespace wl {

// Pushes one encoded wire message onto host_outbox; false once the send pump has ended.
using HostOutboxPush = std::function<bool(Bytes encoded)>;

// direct_active and session_status: "Verbunden - direkter Weg ({} ms)" or "Verbunden - ueber Relay".
void set_direct_status(SharedHostState& shared, bool direct, std::uint32_t rtt_ms);

// ["a", "b"] as the log lines show candidate lists.
std::string quoted_list_text(const std::vector<std::string>& texts);

boost::asio::awaitable<void> host_candidate_task(DirectPathPtr path, HostOutboxPush push_to_outbox, SharedHost shared);

// The viewer sends its candidates through send_to_session; its receive loop hands pictures to `viewer`.
boost::asio::awaitable<void> viewer_candidate_task(DirectPathPtr path, ViewerHandOver viewer);

}  // namespace wl
