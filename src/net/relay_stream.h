#pragma once
// The open WebSocket to the relay, over TLS (wss://) or, when permitted, plain TCP (ws://).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "net/relay_message.h"

namespace wl {

// Operations run on the executor of the coroutine that called connect_relay; on a multi-thread
// runtime that must be a strand. At most one read and one write may be outstanding at a time.
class RelayStream {
 public:
  virtual ~RelayStream() = default;
  virtual boost::asio::awaitable<RelayReceived> read() = 0;
  // Writes one message (a ping is a WebSocket ping with an empty payload) and waits until it left.
  virtual boost::asio::awaitable<Status> write(const RelayMessage& message) = 0;
  // Called for every ping, pong and close frame that arrives while a read is outstanding; pings
  // are answered by the WebSocket client itself.
  virtual void on_control_frame(std::function<void()> seen) = 0;
  // Shuts the receiving direction of the connection, so that an outstanding read ends.
  virtual void stop_reading() = 0;
};

// Opens the relay link. ws:// only with TN_ALLOW_INSECURE_RELAY=1 (checked before anything goes
// on the network). wss:// certificates are checked (chain and host name) against the system's
// public roots, plus the PEM file in TN_RELAY_CA when that is set (for test relays). No time-out
// of its own. Errors are the client's texts, e.g. "could not resolve to any address".
boost::asio::awaitable<Result<std::shared_ptr<RelayStream>>> connect_relay(std::string url);

}  // namespace wl
