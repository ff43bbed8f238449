#include "hostside/send_pump.h"

#include <mutex>

namespace wl {

Status seal_onto_relay(LockedSessionCipher& cipher, std::span<const std::uint8_t> plaintext, const RelayOutbox& relay) {
  std::lock_guard guard(cipher.mutex);
  return relay.send_binary(cipher.cipher.seal(plaintext));
}

boost::asio::awaitable<void> host_send_pump(HostOutboxReceiver host_outbox, std::shared_ptr<LockedSessionCipher> cipher,
                                            RelayOutbox relay) {
  for (;;) {
    std::optional<Bytes> message = co_await host_outbox.next();
    if (!message) break;
    if (!seal_onto_relay(*cipher, *message, relay)) break;
  }
  // Producers notice the ended pump on their next push.
  host_outbox.close();
}

}  // namespace wl
