#pragma once
// Waiting for one datagram with a time limit, on a socket that other tasks may send on meanwhile.
#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace wl {

struct UdpReceipt {
  enum class Outcome { received, timed_out, failed };
  Outcome outcome = Outcome::failed;
  std::size_t size = 0;
  boost::system::error_code error;
};

// At most `limit` for one datagram into `buffer`; `from` receives its source address.
boost::asio::awaitable<UdpReceipt> receive_within(boost::asio::ip::udp::socket& socket,
                                                  boost::asio::mutable_buffer buffer,
                                                  boost::asio::ip::udp::endpoint& from,
                                                  std::chrono::steady_clock::duration limit);

}  // namespace wl
