/*
 * Two coroutines put the viewer's frames on the relay: one drains the session's message queue, the
 * other produces pings on a timer. Both go through the same seal-and-queue step with a shared
 * cipher, and a refused send ends either loop.
 */
#include "viewer/session_tasks.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

#include "wire/wire_message.h"

namespace wl {

namespace {

Status seal_and_queue(LockedSessionCipher& cipher, const WireMessage& message, const RelayOutbox& relay) {
  std::lock_guard guard(cipher.mutex);
  return relay.send_binary(cipher.cipher.seal(encode_wire_message(message)));
}

}  // namespace

bool ViewerOutbox::push(WireMessage message) { return sender_.push(std::move(message)); }

boost::asio::awaitable<void> viewer_outbox_task(QueueReceiver<WireMessage> outbox,
                                                std::shared_ptr<LockedSessionCipher> cipher, RelayOutbox relay) {
  for (;;) {
    std::optional<WireMessage> message = co_await outbox.next();
    if (!message) break;
    if (!seal_and_queue(*cipher, *message, relay)) break;
  }
  // Also reached after a refused send, when senders may still hold the queue.
  outbox.close();
}

boost::asio::awaitable<void> viewer_ping_task(std::shared_ptr<PingTaskControl> control,
                                              std::chrono::steady_clock::time_point start,
                                              std::shared_ptr<LockedSessionCipher> cipher, RelayOutbox relay) {
  for (;;) {
    control->timer().expires_after(kViewerPingInterval);
    (void)co_await control->timer().async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // stop() sets the flag before it cancels the timer, so the flag, not the wait's discarded
    // error code, tells a stop from an expiry.
    if (control->stopped()) break;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A start that lies in the future gives 0, which keeps a negative count out of the unsigned
    // cast.
    const auto millis = elapsed.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() : 0;
    if (!seal_and_queue(*cipher, WireMessage{wire::Ping{static_cast<std::uint64_t>(millis)}}, relay)) break;
  }
}

}  // namespace wl
