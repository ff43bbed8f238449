#pragma once
// One STUN codec (RFC 5389/8489) for the direct path and for ICE: the direct path's 20-byte Binding
// Request and the reading of its Binding Success Response, plus a general message reader and writer with
// MESSAGE-INTEGRITY (HMAC-SHA1, short-term credentials) and FINGERPRINT for connectivity checks.
// Pure functions; the network side is in stun_probe.h and in the WebRTC stack.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/text.h"

namespace wl {

inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::size_t kStunHeaderSize = 20;
inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint16_t kStunMappedAddress = 0x0001;
inline constexpr std::uint16_t kStunXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kStunBindingError = 0x0111;
inline constexpr std::uint16_t kStunBindingIndication = 0x0011;
inline constexpr std::uint16_t kStunUsername = 0x0006;
inline constexpr std::uint16_t kStunMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kStunErrorCode = 0x0009;
inline constexpr std::uint16_t kStunPriority = 0x0024;
inline constexpr std::uint16_t kStunUseCandidate = 0x0025;
inline constexpr std::uint16_t kStunFingerprint = 0x8028;
inline constexpr std::uint16_t kStunIceControlled = 0x8029;
inline constexpr std::uint16_t kStunIceControlling = 0x802A;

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

struct StunAttribute {
  std::uint16_t type = 0;
  Bytes value;
};

struct StunMessage {
  std::uint16_t type = 0;
  StunTransactionId transaction{};
  std::vector<StunAttribute> attributes;  // in wire order, without MESSAGE-INTEGRITY and FINGERPRINT
  bool has_integrity = false;
  bool has_fingerprint = false;
  std::size_t integrity_offset = 0;  // where MESSAGE-INTEGRITY starts in the datagram
  std::array<std::uint8_t, 20> integrity{};

  const StunAttribute* find(std::uint16_t attribute_type) const;
  void add(std::uint16_t attribute_type, std::span<const std::uint8_t> value);
  void add_u32(std::uint16_t attribute_type, std::uint32_t value);
  void add_u64(std::uint16_t attribute_type, std::uint64_t value);
  void add_text(std::uint16_t attribute_type, std::string_view text);
  void add_xor_address(std::uint16_t attribute_type, const boost::asio::ip::udp::endpoint& address);
};

// True for the first byte and cookie of a STUN message (RFC 7983: first byte 0..3).
bool looks_like_stun(std::span<const std::uint8_t> datagram);

// Reads a whole message. Absent when the framing is broken (length, cookie, an attribute running past the
// end, something after FINGERPRINT, anything but FINGERPRINT after MESSAGE-INTEGRITY) or a FINGERPRINT
// present does not match.
std::optional<StunMessage> read_stun_message(std::span<const std::uint8_t> datagram);

// Checks MESSAGE-INTEGRITY of a message read from `datagram` against a short-term key (the password).
bool stun_integrity_matches(std::span<const std::uint8_t> datagram, const StunMessage& message, std::string_view key);

// Writes a message; with a key it adds MESSAGE-INTEGRITY, then FINGERPRINT when asked.
Bytes write_stun_message(const StunMessage& message, std::string_view integrity_key, bool fingerprint);

// Comprehension-required attributes (type below 0x8000) that ICE's Binding does not know.
bool has_unknown_required_attribute(const StunMessage& message);

std::optional<boost::asio::ip::udp::endpoint> read_xor_address(const StunAttribute& attribute);
std::optional<std::uint32_t> read_u32(const StunAttribute& attribute);
// The class-and-number of an ERROR-CODE attribute (e.g. 487).
std::optional<int> read_error_code(const StunAttribute& attribute);
void add_error_code(StunMessage& message, int code, std::string_view reason);

}  // namespace wl
