#pragma once
// Tells "no internet" from "relay unreachable" after a lost relay link.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace wl {

// The probe targets ("host:port"): TN_PROBE_ZIELE (';'-separated) when set and not blank, else
// the built-in ones.
std::vector<std::string> internet_probe_targets();

// Tries the targets in order, each resolved and connected with its own time-out; the first that
// accepts a TCP connection (closed again at once) gives true.
boost::asio::awaitable<bool> internet_reachable(std::vector<std::string> targets,
                                                std::chrono::milliseconds timeout_each);

}  // namespace wl
