#include "p2p/stun_message.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace wl {
namespace {

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
  put_u16(out, static_cast<std::uint16_t>(v));
}

constexpr std::array<std::uint8_t, 4> kCookieBytes{0x21, 0x12, 0xA4, 0x42};

std::optional<boost::asio::ip::udp::endpoint> read_address_value(std::span<const std::uint8_t> value, bool xored) {
  if (value.size() < 8 || value[1] != 1) return std::nullopt;
  std::uint16_t port = read_u16(value, 2);
  boost::asio::ip::address_v4::bytes_type ip{};
  for (std::size_t i = 0; i < 4; ++i) ip[i] = value[4 + i];
  if (xored) {
    port ^= static_cast<std::uint16_t>(kStunMagicCookie >> 16);
    for (std::size_t i = 0; i < 4; ++i) ip[i] ^= kCookieBytes[i];
  }
  return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(ip), port);
}

}  // namespace

StunTransactionId new_stun_transaction_id() {
  StunTransactionId id{};
  std::size_t filled = 0;
  while (filled < id.size()) {
    ssize_t n = ::getrandom(id.data() + filled, id.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom");  // no random source: nothing sensible can continue
    }
    filled += static_cast<std::size_t>(n);
  }
  return id;
}

Bytes build_binding_request(const StunTransactionId& transaction) {
  Bytes out;
  out.reserve(kStunHeaderSize);
  put_u16(out, kStunBindingRequest);
  put_u16(out, 0);
  put_u32(out, kStunMagicCookie);
  out.insert(out.end(), transaction.begin(), transaction.end());
  return out;
}

StunAnswer read_binding_response(std::span<const std::uint8_t> datagram, const StunTransactionId& transaction) {
  StunAnswer answer;
  if (datagram.size() < kStunHeaderSize || read_u16(datagram, 0) != kStunBindingSuccess) return answer;
  if (!std::equal(transaction.begin(), transaction.end(), datagram.begin() + 8)) return answer;
  answer.kind = StunAnswer::Kind::no_address;
  std::size_t at = kStunHeaderSize;
  while (datagram.size() - at >= 4) {
    std::uint16_t type = read_u16(datagram, at);
    std::size_t length = read_u16(datagram, at + 2);
    if (length > datagram.size() - at - 4) break;
    if (type == kStunXorMappedAddress || type == kStunMappedAddress) {
      if (auto mapped = read_address_value(datagram.subspan(at + 4, length), type == kStunXorMappedAddress)) {
        answer.kind = StunAnswer::Kind::address;
        answer.mapped = *mapped;
        return answer;
      }
    }
    std::size_t next = at + 4 + ((length + 3) / 4) * 4;
    if (next >= datagram.size()) break;
    at = next;
  }
  return answer;
}

}  // namespace wl
