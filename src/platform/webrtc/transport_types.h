#pragma once
// What every layer of the stack exchanges: instants from the caller's clock and datagrams to send.
#include <chrono>

#include <boost/asio/ip/udp.hpp>

#include "base/text.h"

namespace wl::webrtc {

using Instant = std::chrono::steady_clock::time_point;
using Endpoint = boost::asio::ip::udp::endpoint;
using Milliseconds = std::chrono::milliseconds;

struct Transmit {
  Endpoint destination;
  Bytes data;
};

}  // namespace wl::webrtc
