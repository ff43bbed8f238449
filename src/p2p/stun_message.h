#pragma once
// The two STUN messages the direct path needs (RFC 5389): the 20-byte Binding Request and the reading of
// a Binding Success Response. Pure functions; the network side is in stun_probe.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/asio/ip/udp.hpp>

#include "base/text.h"

namespace wl {

inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::size_t kStunHeaderSize = 20;
inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint16_t kStunMappedAddress = 0x0001;
inline constexpr std::uint16_t kStunXorMappedAddress = 0x0020;

using StunTransactionId = std::array<std::uint8_t, 12>;

// A fresh transaction ID from the operating system's cryptographic random source.
StunTransactionId new_stun_transaction_id();

Bytes build_binding_request(const StunTransactionId& transaction);

struct StunAnswer {
  enum class Kind {
    not_ours,    // another sender's datagram, too short, another type or another transaction: keep waiting
    address,     // the mapped IPv4 address
    no_address,  // our success response, but without a usable IPv4 address
  };
  Kind kind = Kind::not_ours;
  boost::asio::ip::udp::endpoint mapped;
};

// Reads one datagram that arrived from the server. The first MAPPED-ADDRESS or XOR-MAPPED-ADDRESS of
// family IPv4 wins; an attribute that runs past the end stops the walk.
StunAnswer read_binding_response(std::span<const std::uint8_t> datagram, const StunTransactionId& transaction);

}  // namespace wl
