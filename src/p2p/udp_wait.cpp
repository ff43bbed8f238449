/*
 * Races one receive against a timer and reports the winner as a UdpReceipt.
 */
#include "p2p/udp_wait.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wl {

boost::asio::awaitable<UdpReceipt> receive_within(boost::asio::ip::udp::socket& socket,
                                                  boost::asio::mutable_buffer buffer,
                                                  boost::asio::ip::udp::endpoint& from,
                                                  std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  constexpr auto use = boost::asio::as_tuple(boost::asio::use_awaitable);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // The || operator cancels the loser and waits for it to finish, so no receive still uses the
  // buffer or `from` after the return. Index 0 is the receive, index 1 the timer. Because errors
  // arrive as tuples and not as exceptions, a socket error also wins the race and is reported as
  // failed.
  auto first = co_await (socket.async_receive_from(buffer, from, use) || timer.async_wait(use));
  UdpReceipt receipt;
  if (first.index() == 1) {
    receipt.outcome = UdpReceipt::Outcome::timed_out;
    co_return receipt;
  }
  auto [error, size] = std::get<0>(first);
  receipt.error = error;
  receipt.size = size;
  receipt.outcome = error ? UdpReceipt::Outcome::failed : UdpReceipt::Outcome::received;
  co_return receipt;
}

}  // namespace wl
