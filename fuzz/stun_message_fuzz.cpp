// Any datagram on the media socket whose first byte says STUN.
#include <cstddef>
#include <cstdint>
#include <span>

#include "p2p/stun_message.h"

// Drives the STUN readers with arbitrary bytes; only a datagram that parses as a message gets as
// far as the integrity check and the attribute readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> datagram(data, size);
  auto message = wl::read_stun_message(datagram);
  if (!message) return 0;
  (void)wl::stun_integrity_matches(datagram, *message, "fuzz-password");
  (void)wl::has_unknown_required_attribute(*message);
  // Every reader gets every attribute, so a type or length that does not fit has to be handled
  // inside the reader.
  for (const auto& a : message->attributes) {
    (void)wl::read_xor_address(a);
    (void)wl::read_u32(a);
    (void)wl::read_error_code(a);
  }
  return 0;
}
