#pragma once
// The one consumer of a host session's host_outbox: seals every queued wire message and sends it on
// the relay (or, for H.264 pictures while the direct path works, over UDP).
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "crypto/sealing.h"
#include "hostside/control_loop.h"
#include "net/relay_link.h"
#include "p2p/direct_path.h"

namespace wl {

using HostOutboxReceiver = QueueReceiver<Bytes>;

// Ends when the queue is closed and empty, or when the relay link's writer has gone. H.264 pictures go
// over `direct_path` (may be none) while it works, everything else in queue order through the relay.
boost::asio::awaitable<void> host_send_pump(HostOutboxReceiver host_outbox, std::shared_ptr<LockedSessionCipher> cipher,
                                            RelayOutbox relay, DirectPathPtr direct_path);

// Seals `plaintext` and queues the frame on the relay under the cipher's lock, so that frames enter the
// relay queue in the order of their counters.
Status seal_onto_relay(LockedSessionCipher& cipher, std::span<const std::uint8_t> plaintext, const RelayOutbox& relay);

}  // namespace wl
