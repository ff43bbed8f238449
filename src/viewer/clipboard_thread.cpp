/*
 * Carries clipboard text in both directions in one polling loop that ends when the viewer is no
 * longer connected.
 */
#include "viewer/clipboard_thread.h"

#include <thread>

#include "shared/host_state.h"
#include "wire/wire_message.h"

namespace wl {

void clipboard_sync_thread(std::shared_ptr<SharedHostState> shared, ClipboardWatch watch,
                           std::chrono::milliseconds round) {
  while (shared->viewer_connected.load()) {
    // The text is taken out even while sync is off, so it is dropped and does not turn up later
    // when sync is switched on. The local poll below works the same way.
    std::optional<std::string> from_host = shared->remote_clipboard.exchange(std::nullopt);
    if (from_host && shared->clipboard_sync.load()) write_clipboard_text(watch, *from_host);
    std::optional<std::string> local = poll_clipboard_text(watch);
    if (local && shared->clipboard_sync.load()) shared->send_to_session(WireMessage{wire::ClipboardText{std::move(*local)}});
    std::this_thread::sleep_for(round);
  }
}

void clipboard_sync_thread(std::shared_ptr<SharedHostState> shared) {
  clipboard_sync_thread(std::move(shared), open_clipboard_watch());
}

}  // namespace wl
