// What a STUN server (or anyone who can reach the socket) sends back to a probe.
#include <cstddef>
#include <cstdint>
#include <span>

#include "p2p/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wl::StunTransactionId transaction{};
  if (size >= 20) std::copy(data + 8, data + 20, transaction.begin());  // let inputs reach the attribute walk
  (void)wl::read_binding_response(std::span(data, size), transaction);
  return 0;
}
