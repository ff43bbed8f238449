#pragma once
// The viewer's side of clipboard sync: while the session is connected, text from the host goes onto the
// local clipboard and local clipboard changes go to the host.
#include <chrono>
#include <memory>

#include "clip/clipboard_watch.h"

namespace wl {

struct SharedHostState;

inline constexpr std::chrono::milliseconds clipboard_round{150};

// Runs while `viewer_connected` is set, one round every `round`.
void clipboard_sync_thread(std::shared_ptr<SharedHostState> shared, ClipboardWatch watch,
                           std::chrono::milliseconds round = clipboard_round);

// The same on the desktop's clipboard.
void clipboard_sync_thread(std::shared_ptr<SharedHostState> shared);

}  // namespace wl
