#pragma once
// One side's clipboard sync: remembers the last text seen or written, so nothing is sent twice and no
// text bounces between the machines, and reads the clipboard at most every 600 ms.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/clipboard/text_clipboard.h"

namespace wl {

inline constexpr std::size_t max_clipboard_text = 262'144;
inline constexpr std::chrono::milliseconds clipboard_read_interval{600};

struct ClipboardWatch {
  // `clipboard` is null when no clipboard could be opened: then nothing is read or written.
  explicit ClipboardWatch(std::unique_ptr<TextClipboard> clipboard, const Clock& clock = system_clock());

  std::string last;
  std::chrono::steady_clock::time_point next_check;
  std::unique_ptr<TextClipboard> clipboard;
  const Clock* clock;
};

// A watch on the desktop's clipboard; without a display its clipboard stays closed.
ClipboardWatch open_clipboard_watch(const Clock& clock = system_clock());

// Puts the peer's text on the local clipboard unless it is the text last seen. A failure goes to
// standard output and debug.log only.
void write_clipboard_text(ClipboardWatch& watch, const std::string& text);

// The local clipboard text when a read is due and it changed (1 to 262,144 bytes), else none.
std::optional<std::string> poll_clipboard_text(ClipboardWatch& watch);

}  // namespace wl
