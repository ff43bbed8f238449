#pragma once
// Asking STUN servers under which public address a UDP socket is seen, the machine's own local address,
// and from both the candidate list a session sends to its peer.
//
// The built-in server list and the local-address target point outside; TN_STUN (';'-separated host:port
// texts, may be empty) and TN_LOKAL_PROBE (an IPv4 host:port) replace them.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/result.h"

namespace wl {

inline constexpr std::chrono::milliseconds kStunAnswerWait{1200};
inline constexpr std::size_t kStunReceiveBuffer = 1024;

// STUN_SERVERS: the servers every probe sequence walks, in order.
std::vector<std::string> stun_servers();

// "keine IPv4 fuer {host}".
Error no_ipv4_error(const std::string& host);

// "a.b.c.d:port", IPv6 as "[addr]:port".
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);
// "[a, b]"
std::string endpoint_list_text(const std::vector<boost::asio::ip::udp::endpoint>& endpoints);

// One Binding Request from the socket (lent for the probe) to the host:port server; the public address
// the server saw, or an error text ("keine IPv4 fuer {}", "keine Antwort", "keine Adresse in der
// STUN-Antwort", "deadline has elapsed", or the system's text).
boost::asio::awaitable<Result<boost::asio::ip::udp::endpoint>> stun_probe(boost::asio::ip::udp::socket& socket,
                                                                           std::string server);

// The local IPv4 address the machine would use towards the internet; sends nothing.
std::optional<boost::asio::ip::address_v4> local_ip_address();

// The socket's candidates: local address first, then the first reflexive address a server reports (when
// it differs). Never fails; a failing server leaves a "stun {}: {}" line in the capture log.
boost::asio::awaitable<std::vector<std::string>> discover_candidates(boost::asio::ip::udp::socket& socket);

}  // namespace wl
