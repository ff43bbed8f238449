/*
 * Pushes the message into the session outbox; without an outbox it is dropped silently.
 */
#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {

void SharedHostState::send_to_session(WireMessage message) {
  session_outbox.with([&](std::shared_ptr<SessionOutbox>& outbox) {
    if (outbox) (void)outbox->push(std::move(message));
  });
}

}  // namespace wl
