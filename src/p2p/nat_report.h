#pragma once
// The NAT diagnosis of `--p2ptest`: local address, the UDP port, what each STUN server sees, and a
// verdict on whether the router keeps one mapping per socket (hole punching can work) or maps
// symmetrically. Every failure becomes a line; the text is returned, nothing is written.
#include <string>

#include <boost/asio/awaitable.hpp>

namespace wl {

boost::asio::awaitable<std::string> nat_report();

// Runs nat_report on a runtime of its own and returns the report text.
std::string p2p_selftest();

}  // namespace wl
