/*
 * Drains the session's outbox one message at a time, offering each to the direct path if there is
 * one and otherwise sealing it onto the relay.
 */
#include "hostside/send_pump.h"

#include <mutex>

#include "base/stage_times.h"
#include "p2p/direct_send.h"

namespace wl {

Status seal_onto_relay(LockedSessionCipher& cipher, std::span<const std::uint8_t> plaintext, const RelayOutbox& relay) {
  std::lock_guard guard(cipher.mutex);
  // The inner timer stops when this block returns, so sealing and sending are timed apart, both
  // under the lock.
  Bytes sealed = [&] {
    StageTimer timer(Stage::seal);
    return cipher.cipher.seal(plaintext);
  }();
  StageTimer timer(Stage::send);
  return relay.send_binary(std::move(sealed));
}

boost::asio::awaitable<void> host_send_pump(HostOutboxReceiver host_outbox, std::shared_ptr<LockedSessionCipher> cipher,
                                            RelayOutbox relay, DirectPathPtr direct_path) {
  for (;;) {
    std::optional<Bytes> message = co_await host_outbox.next();
    if (!message) break;
    if (direct_path) {
      // Timed whole: sealing each fragment is part of sending it.
      const auto started = std::chrono::steady_clock::now();
      const bool sent_direct = co_await send_picture_direct(direct_path, *message);
      if (sent_direct && stage_times_on()) record_stage(Stage::send, std::chrono::steady_clock::now() - started);
      // A message the direct path did not send falls through to the relay, so it is not lost.
      if (sent_direct) continue;
    }
    if (!seal_onto_relay(*cipher, *message, relay)) break;
  }
  // Producers notice the ended pump on their next push.
  host_outbox.close();
}

}  // namespace wl
