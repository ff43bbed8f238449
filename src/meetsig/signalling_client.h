#pragma once
// The meeting's signalling connection: one WebSocket to the meeting server over which the client
// joins the room, sends the window's commands and a keep-alive, and hands every incoming JSON
// message to dispatch_signal_message. It never reconnects; a new connection is a new session.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "meetsig/meet_types.h"
#include "net/async_queue.h"

namespace wl {

// Time limits of one session; tests shorten them.
struct SignallingTiming {
  std::chrono::milliseconds ping_interval{15000};
  std::chrono::milliseconds connect_limit{10000};  // per TCP connection attempt
  // Per attempt, for the TLS handshake and the WebSocket upgrade together: a server that accepts
  // TCP and then stays silent must not hold the signalling thread.
  std::chrono::milliseconds handshake_limit{10000};
  std::chrono::milliseconds retry_pause{600};
};

struct SignallingInputs {
  std::string address;  // "wss://host[:port]/ws" or "ws://…"
  std::string room;
  std::string password;
  std::string name;
  std::string program_number;  // own remote-maintenance ID when remote control is allowed, else empty
  bool e2e = false;
  QueueReceiver<MeetCommand> commands;
  MeetEvents events;
  SharedZustand state;
  SignallingTiming timing{};
};

// Largest WebSocket message taken from the server.
inline constexpr std::size_t kLargestSignalMessage = 1 << 20;

// Host and port as the signalling client reads them from the address.
struct SignalAddress {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
};
Result<SignalAddress> parse_signal_address(const std::string& address);

// Public IPv4 first, then IPv6 and private or loopback IPv4, each group in resolver order.
void sort_addresses_by_preference(std::vector<boost::asio::ip::tcp::endpoint>& addresses);


// The message a command sends (before encode_signal_message).
nlohmann::json command_message(const MeetCommand& command);
// The "join" message.
nlohmann::json join_message(const SignallingInputs& inputs);

// Success is an orderly end (Leave, the server ended the participation, the peer closed, every
// command sender gone); it sends no MeetEvent of its own. Run on a single-threaded io_context.
boost::asio::awaitable<Status> meeting_signalling_task(SignallingInputs& inputs);

// Runs the task and reports its end: `verbunden` false, `letzter_fehler` after an error, then
// Getrennt with the error text (empty after an orderly end).
boost::asio::awaitable<void> run_signalling_session(SignallingInputs inputs);

}  // namespace wl
