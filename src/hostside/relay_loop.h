#pragma once
// The host session task: keeps this machine registered at the relay, publishes its ID and the
// host status, and reconnects forever. Viewers are the session handling's business; the relay
// loop hands it five events through HostSessionEvents and never looks into a session itself.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "net/relay_link.h"
#include "shared/host_state.h"

namespace wl {

// The session handling (handshakes, access requests, the running session). Every call runs on the
// host session task, one at a time and to completion, in the order the relay loop meets the
// events; nothing else of the task runs in between, so no locking is needed for its own members.
// Calls must not wait for the network: sending goes through the RelayOutbox given, which queues.
//
// `relay` is the current link's relay_outbox. Copy it to keep a clone (host session start and the
// pumps do); a clone outlives nothing: once the link ends, every send on it fails with
// relay_line_broken. Tasks of a session are spawned on process_runtime() (shared/runtime.h).
class HostSessionEvents {
 public:
  virtual ~HostSessionEvents() = default;
  // "incoming": the relay paired a viewer with this host; its handshake starts.
  virtual void viewer_announced(const RelayOutbox& relay) = 0;
  // "peer_gone": the paired other end left.
  virtual void peer_gone(const RelayOutbox& relay) = 0;
  // One binary message from the relay, unchanged (byte 0 is the tag; it may be empty).
  virtual void binary_message(const Bytes& message, const RelayOutbox& relay) = 0;
  // Every 200 ms while the link is open, after the keep-alive checks.
  virtual void tick(const RelayOutbox& relay) = 0;
  // The link ended, whatever ended it: end a session that exists. Called before the link's state
  // (and with it this side's relay_outbox) is released.
  virtual void link_ended() = 0;
};

// Fixed waits of the relay loop; tests shorten them.
struct HostLoopTiming {
  std::chrono::milliseconds tick{200};
  std::chrono::milliseconds probe_timeout{2000};      // per internet probe target
  std::chrono::milliseconds service_watch_round{5000};  // after "replaced" in a window process
  int service_watch_rounds = 12;
};

// The host. Runs forever on the caller's executor (a strand on a multi-thread runtime); it ends
// only when another instance took over the registration and the system service turned out to be
// the host (never in the agent, `as_agent`).
boost::asio::awaitable<void> host_session_task(std::string identity, SharedHost state, bool as_agent,
                                               std::unique_ptr<HostSessionEvents> session,
                                               HostLoopTiming timing = {});

}  // namespace wl
